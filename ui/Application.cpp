#include "ui/Application.h"

#include <unistd.h>

#include <QApplication>
#include <string>
#include <vector>

#include "platform/WindowInstance.h"
#include "ui/MainWindow.h"
#include "ui/QtPlatform.h"
#include "ui/Resources.h"
#include "ui/StartArguments.h"
#include "ui/Translations.h"
#include "ui/WindowServer.h"

namespace qelvarin {

namespace {

// How long a second start tries to reach the running window (which may be starting or ending)
// before it opens a window of its own.
constexpr std::chrono::seconds kHandoverTimeLimit{5};

std::string workingDirectory() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

}  // namespace

int runApplication(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // A ".lcw" file opened from the file manager: the next unlock takes it. Any other command line
  // is ignored.
  const auto container = containerToOpen(arguments, workingDirectory());

  // One window per user: a window that runs already takes the container and comes to the front,
  // and this start ends before it has drawn anything.
  WindowInstance instance(userRuntimeDirectory());
  const WindowInstance::Outcome outcome =
      instance.start(container.value_or(std::string()), kHandoverTimeLimit);
  if (outcome == WindowInstance::Outcome::HandedOver) return 0;

  // Only the program's own name reaches Qt: no argument is taken for one of Qt's options.
  static int argumentCount = 1;
  static char* qtArguments[] = {argv[0], nullptr};
  QApplication application(argumentCount, qtArguments);
  QApplication::setApplicationName(QStringLiteral("Qelvarin"));
  installChineseTranslations();
  initResources();

  // Listening starts before the window exists; what arrives meanwhile waits for it.
  WindowServer server;
  if (outcome == WindowInstance::Outcome::First) {
    server.listen(QString::fromStdString(instance.socketPath()));
  }

  QtPlatform platform;
  MainWindow window(platform);
  if (container) window.useContainerForNextUnlock(*container);
  window.show();
  server.deliverTo([&window](const std::string& request) {
    // The path is checked here as it would be on the command line of a first start.
    const auto named = containerToOpen({request}, std::string());
    window.openFromAnotherStart(named.value_or(std::string()));
  });
  QApplication::exec();
  return 0;
}

}  // namespace qelvarin
