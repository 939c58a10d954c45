#pragma once

#include <QString>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace qelvarin {

// Every file dialog and folder browser of the program goes through here, so that tests can answer
// them in advance. A cancelled dialog returns the empty string.
//
// The dialogs are Qt's own, never the desktop's, so that every label is Chinese whatever the
// desktop's language. They open in the directory the caller gives, else in the folder used last in
// this run, else in the user's home; never in the process's working directory.
class FileDialog {
 public:
  static QString getOpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& initialDirectory);
  static QString getExistingDirectory(QWidget* parent, const QString& title);

  // The dialogs as the two calls above show them, not yet shown.
  static std::unique_ptr<QFileDialog> makeOpenFileDialog(QWidget* parent, const QString& title,
                                                         const QString& filter,
                                                         const QString& initialDirectory);
  static std::unique_ptr<QFileDialog> makeFolderDialog(QWidget* parent, const QString& title);

  // Where a dialog without a directory of its own opens.
  static QString startDirectory();

  // "description|pattern|description|pattern" (patterns separated by ';') as a Qt name filter
  // "description (pattern);;description (pattern)"; the empty filter stays empty (every file).
  static QString qtFilter(const std::string& filter);

  // For tests: answers for the next dialogs, in order, and what every dialog asked for. In
  // unattended mode a dialog without a preset answer counts as cancelled.
  struct Request {
    QString title;
    QString filter;
    QString initialDirectory;
    bool directory;
  };
  static void setNextFileName(const QString& fileName);
  static void setNextDirectory(const QString& directory);
  static void setUnattended(bool unattended);
  static const std::vector<Request>& log();
  // Also forgets the folder used last.
  static void clearLog();

 private:
  static bool takeNext(std::deque<QString>& answers, QString& answer);
  static QString run(QFileDialog& dialog);
  static void remember(const QString& chosen);

  static std::deque<QString> nextFileNames_;
  static std::deque<QString> nextDirectories_;
  static std::vector<Request> log_;
  static bool unattended_;
  static QString lastDirectory_;
};

}  // namespace qelvarin
