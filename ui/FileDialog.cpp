/*
 * Answers a request for a file or folder either from a queue of preset answers or by running a
 * modal Qt dialog. Both entry points take the same path: log the request, try the queue, show a
 * dialog if that settles nothing, remember the folder and repaint the parent. The queues, the log
 * and the last folder are static, so they are shared by all callers and last from one dialog to
 * the next.
 */
#include "ui/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>

#include "ui/ChineseFileNames.h"
#include "ui/WindowRepaint.h"

namespace qelvarin {

std::deque<QString> FileDialog::nextFileNames_;
std::deque<QString> FileDialog::nextDirectories_;
std::vector<FileDialog::Request> FileDialog::log_;
bool FileDialog::unattended_ = false;
QString FileDialog::lastDirectory_;

namespace {

// Qt's translations leave a mnemonic such as "(&N)" in some labels, and the folder browser would
// show the file-name label: every label is set here.
void setChineseLabels(QFileDialog& dialog, bool directory) {
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
  dialog.setLabelText(QFileDialog::FileName,
                      directory ? QStringLiteral("文件夹：") : QStringLiteral("文件名："));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
  dialog.setLabelText(QFileDialog::Accept,
                      directory ? QStringLiteral("选择") : QStringLiteral("打开"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
}

std::unique_ptr<QFileDialog> makeDialog(QWidget* parent, const QString& title,
                                        const QString& directory, bool folders) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, directory);
  // Needed for what follows: the proxy model and the search for the tree view work only on Qt's
  // own widgets.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (folders) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  setChineseLabels(*dialog, folders);
  // The dialog is the proxy's parent and deletes it.
  dialog->setProxyModel(new ChineseFileNames(dialog.get()));
  // Wide enough for a file's name, kind and whole modification time.
  dialog->resize(760, 460);
  // The view is found by the object name Qt gives it; if that finds nothing, the columns merely
  // keep their default widths. Section 0 is the name, 3 the modification time.
  if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    list->header()->resizeSection(0, 300);
    list->header()->resizeSection(3, 150);
  }
  return dialog;
}

}  // namespace

// True means that no dialog may be shown. With an empty queue in unattended mode `answer` is left
// untouched, so the caller's empty string stands for a cancelled dialog.
bool FileDialog::takeNext(std::deque<QString>& answers, QString& answer) {
  if (answers.empty()) return unattended_;
  answer = answers.front();
  answers.pop_front();
  return true;
}

QString FileDialog::startDirectory() {
  // The folder may have been removed or renamed since it was remembered, so it is tested again
  // each time.
  if (!lastDirectory_.isEmpty() && QFileInfo(lastDirectory_).isDir()) return lastDirectory_;
  return QDir::homePath();
}

void FileDialog::remember(const QString& chosen) {
  // A cancelled dialog leaves the remembered folder as it was.
  if (chosen.isEmpty()) return;
  // The chosen folder is usually locked and gone afterwards: the next dialog opens beside it.
  lastDirectory_ = QFileInfo(chosen).absolutePath();
}

QString FileDialog::run(QFileDialog& dialog) {
  QString chosen;
  // exec() blocks until the dialog closes; the empty string is returned unless something was
  // accepted.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosen = dialog.selectedFiles().constFirst();
  }
  return chosen;
}

std::unique_ptr<QFileDialog> FileDialog::makeOpenFileDialog(QWidget* parent, const QString& title,
                                                            const QString& filter,
                                                            const QString& initialDirectory) {
  auto dialog = makeDialog(parent, title,
                           initialDirectory.isEmpty() ? startDirectory() : initialDirectory, false);
  // The filter must be in Qt's form already; qtFilter() is not called here.
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  return dialog;
}

std::unique_ptr<QFileDialog> FileDialog::makeFolderDialog(QWidget* parent, const QString& title) {
  return makeDialog(parent, title, startDirectory(), true);
}

QString FileDialog::getOpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& initialDirectory) {
  // Logged before any answer is sought, so cancelled requests appear too. The directory is
  // recorded as the caller gave it, even when empty.
  log_.push_back({title, filter, initialDirectory, false});
  QString answer;
  if (!takeNext(nextFileNames_, answer)) {
    auto dialog = makeOpenFileDialog(parent, title, filter, initialDirectory);
    answer = run(*dialog);
  }
  // Preset answers are remembered as well, so they also move the place where the next dialog
  // opens.
  remember(answer);
  // The dialog's picture must not stay over the window while the caller's long step runs.
  repaintNow(parent);
  return answer;
}

QString FileDialog::getExistingDirectory(QWidget* parent, const QString& title) {
  log_.push_back({title, QString(), QString(), true});
  QString answer;
  if (!takeNext(nextDirectories_, answer)) {
    auto dialog = makeFolderDialog(parent, title);
    answer = run(*dialog);
  }
  remember(answer);
  repaintNow(parent);
  return answer;
}

// Takes the parts in pairs: "Text|*.txt;*.log|All|*" becomes "Text (*.txt *.log);;All (*)".
QString FileDialog::qtFilter(const std::string& filter) {
  if (filter.empty()) return {};
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i];
    // A last description without a pattern serves as its own: "*.txt" alone gives "*.txt (*.txt)".
    const QString pattern = i + 1 < parts.size() ? parts[i + 1] : parts[i];
    QString patterns = pattern;
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    entries << QStringLiteral("%1 (%2)").arg(description, patterns.trimmed());
  }
  return entries.join(QStringLiteral(";;"));
}

void FileDialog::setNextFileName(const QString& fileName) {
  nextFileNames_.push_back(fileName);
}
void FileDialog::setNextDirectory(const QString& directory) {
  nextDirectories_.push_back(directory);
}
void FileDialog::setUnattended(bool unattended) {
  unattended_ = unattended;
}
const std::vector<FileDialog::Request>& FileDialog::log() {
  return log_;
}

// Drops unused answers too, but leaves unattended mode as it is.
void FileDialog::clearLog() {
  log_.clear();
  nextFileNames_.clear();
  nextDirectories_.clear();
  lastDirectory_.clear();
}

}  // namespace qelvarin
