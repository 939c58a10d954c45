// The resource file built into the program: exactly the names the window loads, each the same
// bytes as the committed file, and each a picture Qt decodes at its size.
#ifdef QELVARIN_QT_RESOURCES

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdlib>
#include <set>
#include <string>

#include "resources/MenuIcons.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper has to stay outside qelvarin.
static void initQelvarinResources() {
  Q_INIT_RESOURCE(qelvarin);
}

namespace qelvarin {
namespace {

// Without the variable the path is relative to the working directory, which must then be the
// source root.
QString sourcePath(const QString& name) {
  const char* root = std::getenv("QELVARIN_TEST_SOURCE_DIR");
  return QString::fromLocal8Bit(root ? root : ".") + "/resources/" + name;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  // A failed open is recorded here and the read then yields an empty array, so the caller still
  // goes on to its next file.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

QStringList expectedNames() {
  QStringList names{"default_picture.jpg", "picture2.jpg", "window_icon.ico", "13668.ico"};
  // Pads the number to two digits, so 3 becomes menu/03.png and the last name is menu/27.png.
  for (int i = 0; i < 28; ++i) names << QString("menu/%1.png").arg(i, 2, 10, QChar('0'));
  return names;
}

class QtResources : public testing::Test {
 protected:
  void SetUp() override { initQelvarinResources(); }
};

TEST_F(QtResources, HoldExactlyTheCommittedFiles) {
  // Qt keeps resources of its own in other directories; ours are the top level and menu/.
  std::set<std::string> found;
  for (const QString& dir : {QString(":/"), QString(":/menu/")}) {
    // The iterator does not descend, hence one pass for each directory. mid(2) drops the leading
    // ":/", so ":/menu/03.png" is stored as "menu/03.png".
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) found.insert(it.next().mid(2).toStdString());
  }
  const QStringList names = expectedNames();
  std::set<std::string> expected;
  for (const QString& name : names) expected.insert(name.toStdString());
  EXPECT_EQ(found, expected);
  for (const QString& name : names) {
    EXPECT_EQ(readAll(":/" + name), readAll(sourcePath(name))) << name.toStdString();
  }
}

TEST_F(QtResources, DecodeAtTheirSizes) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  for (const Case& c : {Case{"default_picture.jpg", 658, 263}, Case{"picture2.jpg", 434, 148},
                        Case{"window_icon.ico", 32, 32}}) {
    const QImage image(QString(":/") + c.name);
    ASSERT_FALSE(image.isNull()) << c.name;
    EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.name;
  }
  // A QImage would hold just one of the icon's images; the reader can count them.
  QImageReader association(":/13668.ico");
  EXPECT_EQ(association.imageCount(), 5);
}

TEST_F(QtResources, MenuIconsHaveTransparentAndOpaquePixels) {
  for (int i = 0; i < kMenuIconCount; ++i) {
    const QString name = menuIconPath(static_cast<MenuIcon>(i));
    // A missing icon is a null image and fails the size check; one without an alpha channel
    // converts to fully opaque and fails the transparent count.
    const QImage image = QImage(name).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(16, 15)) << name.toStdString();
    int transparent = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        // Each comparison adds 0 or 1; partly transparent pixels, with alpha 1 to 254, count for
        // neither.
        transparent += alpha == 0;
        opaque += alpha == 255;
      }
    }
    EXPECT_GT(transparent, 0) << name.toStdString();
    EXPECT_GT(opaque, 0) << name.toStdString();
  }
}

}  // namespace
}  // namespace qelvarin

#endif
