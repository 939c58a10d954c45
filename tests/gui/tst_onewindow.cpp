// One window per user: a second start of the real window program while a window runs hands its
// container over and ends at once, and the running window takes that container as its next
// unlock; a socket left by a killed window does not stand in the way; another user is not heard.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "platform/WindowHandover.h"
#include "platform/WindowInstance.h"
#include "support/GuiFixture.h"
#include "support/WindowDriver.h"
#include "ui/StartArguments.h"
#include "ui/WindowServer.h"

using namespace qelvarin;
using namespace qelvarin::test;
using namespace std::chrono_literals;

namespace {

const QString kWindowProgram = QStringLiteral(QELVARIN_WINDOW_PROGRAM);

// The environment of a start of the window program: offscreen, its own home and runtime directory.
QProcessEnvironment startEnvironment(const std::string& runtime, const std::string& home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(home));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(home + "/data"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home + "/config"));
  return environment;
}

// A window of this test process standing for the running one: it holds the lock, listens, and
// hands what arrives to its main window as the program does.
struct RunningWindow {
  explicit RunningWindow(const std::string& runtime) : instance(runtime) {}
  bool start(MainWindow& window) {
    if (instance.start("", 1s) != WindowInstance::Outcome::First) return false;
    if (!server.listen(QString::fromStdString(instance.socketPath()))) return false;
    server.deliverTo([&window, this](const std::string& request) {
      requests.push_back(request);
      window.openFromAnotherStart(containerToOpen({request}, "").value_or(std::string()));
    });
    return true;
  }
  WindowInstance instance;
  WindowServer server;
  std::vector<std::string> requests;
};

// Runs a second start to its end while this process's event loop serves the running window.
struct SecondStart {
  int exitCode = -1;
  qint64 milliseconds = -1;
};
SecondStart runSecondStart(const QStringList& arguments, const QProcessEnvironment& environment,
                           const QString& workingDirectory = QString()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
  QElapsedTimer timer;
  timer.start();
  process.start(kWindowProgram, arguments);
  if (!process.waitForStarted(10000)) return {};
  // The running window answers from this event loop.
  for (int i = 0; i < 1500 && process.state() != QProcess::NotRunning; ++i) QTest::qWait(10);
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, timer.elapsed()};
}

}  // namespace

class OneWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void secondStartHandsItsContainerOver();
  void aSocketLeftByAKilledWindowDoesNotStandInTheWay();
  void anotherUserIsNotHeard();
  void malformedRequestsAreDropped_data();
  void malformedRequestsAreDropped();
};

void OneWindowTest::secondStartHandsItsContainerOver() {
  TempDir runtime;
  QVERIFY(::chmod(runtime.path().c_str(), 0700) == 0);
  WindowFixture fixture;
  std::vector<std::string> decrypted;
  PipelineOperations operations;
  operations.decryptContainer = [&](OperationContext& context, const PasswordBoxes&) {
    decrypted.push_back(context.window.chooseFile(FileDialogId::Decrypt, "*.lcw|*.lcw", ""));
  };
  auto window = fixture.open(operations);
  QVERIFY(window);
  RunningWindow running(runtime.path());
  QVERIFY(running.start(*window));
  WindowDriver driver(*window);
  const QProcessEnvironment environment = startEnvironment(runtime.path(), fixture.dir / "home");

  // A container named by its absolute path, and one relative to the second start's directory.
  const std::string container = fixture.dir / "资料 <b>x</b>/报表.lcw";
  QVERIFY(std::filesystem::create_directories(fixture.dir / "资料 <b>x</b>"));
  QFile(QString::fromStdString(container)).open(QIODevice::WriteOnly);
  SecondStart second = runSecondStart({QString::fromStdString(container)}, environment);
  QCOMPARE(second.exitCode, 0);
  QVERIFY2(second.milliseconds < 5000, QByteArray::number(second.milliseconds));
  QCOMPARE(running.requests, std::vector<std::string>{container});
  QCOMPARE(driver.status().text(), QString::fromStdString(container));
  QCOMPARE(window->focusWidget(), &driver.edit("编辑框3"));
  driver.start(q("超级按钮2"));
  QCOMPARE(decrypted, std::vector<std::string>{container});

  second = runSecondStart({QStringLiteral("报表.lcw")}, environment,
                          QString::fromStdString(fixture.dir / "资料 <b>x</b>"));
  QCOMPARE(second.exitCode, 0);
  QCOMPARE(running.requests.back(), container);
  driver.start(q("超级按钮2"));
  QCOMPARE(decrypted.back(), container);

  // Without a container (or with anything else) the window only comes to the front; the next
  // unlock asks with the file dialog as usual.
  for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--help")}}) {
    second = runSecondStart(arguments, environment);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(running.requests.back(), std::string());
  }
  driver.start(q("超级按钮2"));
  QCOMPARE(decrypted.back(), std::string());
  QCOMPARE(running.requests.size(), size_t(4));
}

void OneWindowTest::aSocketLeftByAKilledWindowDoesNotStandInTheWay() {
  TempDir runtime, program;
  QVERIFY(::chmod(runtime.path().c_str(), 0700) == 0);
  // The first window runs from a directory of its own, where it keeps its data files.
  const QString copy = QString::fromStdString(program / "Qelvarin5.0");
  QVERIFY(QFile::copy(kWindowProgram, copy));
  QProcess first;
  first.setProcessEnvironment(startEnvironment(runtime.path(), program / "home"));
  first.start(copy, {});
  QVERIFY(first.waitForStarted(10000));
  const std::string socket = runtime / "qelvarin-window";
  QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_socket(socket), 20000);
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  QVERIFY(first.waitForFinished(10000));
  QVERIFY(std::filesystem::is_socket(socket));  // left behind
  QCOMPARE(handover::sendToRunningWindow(socket, "", 1s), handover::Sent::NoWindow);

  // The next start is the first again, at once, and a start after it reaches it.
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  RunningWindow running(runtime.path());
  QElapsedTimer timer;
  timer.start();
  QVERIFY(running.start(*window));
  QVERIFY(timer.elapsed() < 1000);
  const SecondStart second =
      runSecondStart({}, startEnvironment(runtime.path(), fixture.dir / "home"));
  QCOMPARE(second.exitCode, 0);
  QCOMPARE(running.requests, std::vector<std::string>{std::string()});
}

// The socket is open to everyone here, as a careless directory would leave it: the window still
// takes nothing from a process of another user. Root can start one as "nobody".
void OneWindowTest::anotherUserIsNotHeard() {
  if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")) ||
      !QFile::exists(QStringLiteral("/usr/bin/python3"))) {
    QSKIP("needs root, setpriv and python3");
  }
  TempDir runtime;
  QVERIFY(::chmod(runtime.path().c_str(), 0755) == 0);
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  WindowServer server;
  const std::string socket = runtime / "qelvarin-window";
  QVERIFY(server.listen(QString::fromStdString(socket)));
  QVERIFY(::chmod(socket.c_str(), 0777) == 0);
  std::vector<std::string> requests;
  server.deliverTo([&](const std::string& request) { requests.push_back(request); });

  const std::string container = fixture.dir / "x.lcw";
  const QString script = QStringLiteral(
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "try: s.connect(sys.argv[1])\n"
      "except OSError: sys.exit(2)\n"
      "p=sys.argv[2].encode()\n"
      "try: s.sendall(b'QLVW'+len(p).to_bytes(4,'big')+p); r=s.recv(1)\n"
      "except OSError: r=b''\n"
      "sys.exit(3 if r==b'K' else 0)\n");
  QProcess stranger;
  stranger.start(
      QStringLiteral("/usr/bin/setpriv"),
      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
       QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
       script, QString::fromStdString(socket), QString::fromStdString(container)});
  QVERIFY(stranger.waitForStarted());
  QTRY_VERIFY_WITH_TIMEOUT(stranger.state() == QProcess::NotRunning, 20000);
  QCOMPARE(stranger.exitCode(), 0);  // connected, and was answered with nothing
  QTest::qWait(50);
  QVERIFY(requests.empty());
}

void OneWindowTest::malformedRequestsAreDropped_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("taken");
  const QByteArray path("/tmp/x.lcw");
  auto header = [](quint32 size) {
    QByteArray bytes("QLVW");
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((size >> shift) & 0xff);
    return bytes;
  };
  QTest::newRow("well formed") << header(path.size()) + path << true;
  QTest::newRow("only to the front") << header(0) << true;
  QTest::newRow("another magic") << QByteArray("QLVX") + header(0).mid(4) << false;
  QTest::newRow("longer than any path") << header(handover::kMaxPath + 1) + path << false;
  QTest::newRow("more than it declared") << header(path.size()) + path + "!" << false;
  QTest::newRow("a NUL in the path") << header(4) + QByteArray("/a\0b", 4) << false;
  QTest::newRow("cut short") << header(path.size()) + path.left(3) << false;
}

void OneWindowTest::malformedRequestsAreDropped() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, taken);
  TempDir runtime;
  WindowServer server;
  const std::string socketPath = runtime / "qelvarin-window";
  QVERIFY(server.listen(QString::fromStdString(socketPath)));
  std::vector<std::string> requests;
  server.deliverTo([&](const std::string& request) { requests.push_back(request); });
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath));
  QVERIFY(socket.waitForConnected(2000));
  socket.write(bytes);
  QVERIFY(socket.waitForBytesWritten(2000));
  // The server answers, or drops the connection (at once, or when a cut request times out).
  QTRY_VERIFY_WITH_TIMEOUT(
      socket.bytesAvailable() > 0 || socket.state() == QLocalSocket::UnconnectedState, 6000);
  QCOMPARE(socket.read(1) == QByteArray(1, handover::kAccepted), taken);
  QCOMPARE(requests.size(), size_t(taken ? 1 : 0));
}

QTEST_MAIN(OneWindowTest)
#include "tst_onewindow.moc"
