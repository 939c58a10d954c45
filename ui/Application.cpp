#include "ui/Application.h"

#include <QApplication>

#include "ui/MainWindow.h"
#include "ui/QtPlatform.h"
#include "ui/Resources.h"

namespace qelvarin {

int runApplication(int, char** argv) {
  // The command line is not read: opening a container through the file association starts the
  // program like any other start. Only the program's own name reaches Qt.
  static int argumentCount = 1;
  static char* arguments[] = {argv[0], nullptr};
  QApplication application(argumentCount, arguments);
  QApplication::setApplicationName(QStringLiteral("Qelvarin"));
  initResources();

  QtPlatform platform;
  MainWindow window(platform);
  window.show();
  QApplication::exec();
  return 0;
}

}  // namespace qelvarin
