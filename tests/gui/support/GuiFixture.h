#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "support/ScriptedWindow.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"

namespace qelvarin::test {

// The window's texts are UTF-8 literals.
inline QString q(const char* text) {
  return QString::fromUtf8(text);
}

// Once per test program: the built-in resources, a home directory of its own, and every dialog
// wrapper answering by itself, so that a test never waits for a human.
void initGuiTests();
// Forgets the answers and the log of every dialog wrapper.
void resetDialogs();
// The texts of the message boxes shown since the last reset, in order.
std::vector<std::string> shownMessages();

// A program directory of its own and a platform that reports it; lays out the data files that a
// start finds there and opens main windows over them.
class WindowFixture {
 public:
  WindowFixture();

  std::string databaseFile() const { return dir / "已加密库.EDB"; }
  QString pictureFile() const { return QString::fromStdString(dir / "图片"); }

  // A list database holding these paths in this order (none: an emptied list).
  void makeList(const std::vector<std::string>& paths) const;
  std::vector<std::string> listedPaths() const;
  void writePicture(const QByteArray& bytes) const;
  QByteArray readPicture() const;

  // A main window over this directory, shown and ready; start-up has run.
  std::unique_ptr<MainWindow> open(PipelineOperations operations = {});

  TempDir dir;
  RecordingPlatform platform{dir.path()};
};

// The child of `parent` with this objectName; fails the test when there is none.
template <typename T>
T* named(const QObject& parent, const char* name) {
  return parent.findChild<T*>(QString::fromUtf8(name));
}

// A small JPEG of its own, other than the built-in pictures.
QByteArray samplePicture(int width = 40, int height = 30);

}  // namespace qelvarin::test
