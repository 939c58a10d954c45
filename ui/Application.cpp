#include "ui/Application.h"

#include <QApplication>
#include <QDir>
#include <string>
#include <vector>

#include "ui/MainWindow.h"
#include "ui/QtPlatform.h"
#include "ui/Resources.h"
#include "ui/StartArguments.h"
#include "ui/Translations.h"

namespace qelvarin {

int runApplication(int argc, char** argv) {
  // Only the program's own name reaches Qt: no argument is taken for one of Qt's options.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  static int argumentCount = 1;
  static char* qtArguments[] = {argv[0], nullptr};
  QApplication application(argumentCount, qtArguments);
  QApplication::setApplicationName(QStringLiteral("Qelvarin"));
  installChineseTranslations();
  initResources();

  QtPlatform platform;
  MainWindow window(platform);
  // A ".lcw" file opened from the file manager: the next unlock takes it. Any other command line
  // is ignored.
  if (auto container = containerToOpen(arguments, QDir::currentPath().toStdString())) {
    window.useContainerForNextUnlock(*container);
  }
  window.show();
  QApplication::exec();
  return 0;
}

}  // namespace qelvarin
