#include "ui/FileDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace qelvarin {

std::deque<QString> FileDialog::nextFileNames_;
std::deque<QString> FileDialog::nextDirectories_;
std::vector<FileDialog::Request> FileDialog::log_;
bool FileDialog::unattended_ = false;

bool FileDialog::takeNext(std::deque<QString>& answers, QString& answer) {
  if (answers.empty()) return unattended_;
  answer = answers.front();
  answers.pop_front();
  return true;
}

QString FileDialog::getOpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& initialDirectory) {
  log_.push_back({title, filter, initialDirectory, false});
  QString answer;
  if (takeNext(nextFileNames_, answer)) return answer;
  return QFileDialog::getOpenFileName(parent, title, initialDirectory, filter);
}

QString FileDialog::getExistingDirectory(QWidget* parent, const QString& title) {
  log_.push_back({title, QString(), QString(), true});
  QString answer;
  if (takeNext(nextDirectories_, answer)) return answer;
  return QFileDialog::getExistingDirectory(parent, title);
}

QString FileDialog::qtFilter(const std::string& filter) {
  if (filter.empty()) return {};
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i];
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

void FileDialog::clearLog() {
  log_.clear();
  nextFileNames_.clear();
  nextDirectories_.clear();
}

}  // namespace qelvarin
