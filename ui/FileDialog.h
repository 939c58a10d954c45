#pragma once

#include <QString>
#include <deque>
#include <string>
#include <vector>

class QWidget;

namespace qelvarin {

// Every file dialog and folder browser of the program goes through here, so that tests can answer
// them in advance. A cancelled dialog returns the empty string.
class FileDialog {
 public:
  static QString getOpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& initialDirectory);
  static QString getExistingDirectory(QWidget* parent, const QString& title);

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
  static void clearLog();

 private:
  static bool takeNext(std::deque<QString>& answers, QString& answer);

  static std::deque<QString> nextFileNames_;
  static std::deque<QString> nextDirectories_;
  static std::vector<Request> log_;
  static bool unattended_;
};

}  // namespace qelvarin
