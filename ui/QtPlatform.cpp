/*
 * Picks the program directory once, in the constructor, so a QCoreApplication must already exist
 * for applicationDirPath() to answer.
 */
#include "ui/QtPlatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "platform/Association.h"
#include "platform/ProgramDirectory.h"

namespace qelvarin {

QtPlatform::QtPlatform()
    : programDirectory_(
          chooseProgramDirectory(QCoreApplication::applicationDirPath().toStdString())) {}

std::string QtPlatform::executableDirectory() const {
  return QCoreApplication::applicationDirPath().toStdString();
}

std::string QtPlatform::windowProgram() const {
  return runningProgramPath();
}

void QtPlatform::openFolder(const std::string& path) {
  // fromLocalFile() keeps characters such as '#' or '%' as part of the path.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace qelvarin
