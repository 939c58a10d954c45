/*
 * Gives GUI tests a private environment and lays out the data files a window starts from.
 * initGuiTests has to run before any window or dialog is made, because it redirects the home
 * directory and lets the dialog wrappers answer by themselves. The wrappers' logs belong to the
 * whole process, so constructing a fixture also clears what earlier code recorded.
 */
#include "support/GuiFixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <cstdlib>

#include "list/ListDatabase.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/MessageBox.h"
#include "ui/Resources.h"

namespace qelvarin::test {

void initGuiTests() {
  initResources();
  // Nothing that a test starts may read or write the real home directory.
  static TempDir home;
  // The directory is static because these variables go on naming it after this function returns.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  MessageBox::setUnattended(true);
  FileDialog::setUnattended(true);
  InputBox::setUnattended(true);
  resetDialogs();
}

void resetDialogs() {
  MessageBox::clearLog();
  FileDialog::clearLog();
  InputBox::clearLog();
}

std::vector<std::string> shownMessages() {
  std::vector<std::string> texts;
  for (const MessageRequest& request : MessageBox::log()) texts.push_back(request.text);
  return texts;
}

WindowFixture::WindowFixture() {
  resetDialogs();
}

void WindowFixture::makeList(const std::vector<std::string>& paths) const {
  ListDatabase database;
  // A failing QVERIFY returns from this helper only; the calling test is marked failed but runs
  // on.
  QVERIFY(database.create(databaseFile()));
  database.close();
  QVERIFY(database.open(databaseFile()));
  for (const std::string& path : paths) QVERIFY(database.addEntry(path));
  database.close();
}

std::vector<std::string> WindowFixture::listedPaths() const {
  return ListDatabase::readAllPaths(databaseFile());
}

void WindowFixture::writePicture(const QByteArray& bytes) const {
  QFile file(pictureFile());
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray WindowFixture::readPicture() const {
  QFile file(pictureFile());
  // A missing picture and an empty one both come back as an empty array.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

std::unique_ptr<MainWindow> WindowFixture::open(PipelineOperations operations) {
  auto window = std::make_unique<MainWindow>(platform, std::move(operations));
  window->show();
  // Callers have to check for null: a window not exposed in time is destroyed here.
  if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
  return window;
}

QByteArray samplePicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(200, 40, 90));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes;
}

}  // namespace qelvarin::test
