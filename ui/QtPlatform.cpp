#include "ui/QtPlatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "platform/ProgramDirectory.h"

namespace qelvarin {

QtPlatform::QtPlatform()
    : programDirectory_(
          chooseProgramDirectory(QCoreApplication::applicationDirPath().toStdString())) {}

void QtPlatform::openFolder(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace qelvarin
