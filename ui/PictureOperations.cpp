#include "ui/PictureOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <unistd.h>

#include "container/MessagePort.h"
#include "platform/ReadableFile.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"
#include "ui/PictureBox.h"
#include "ui/Resources.h"

namespace qelvarin {

namespace {

// The file is replaced only once the new bytes are complete on disk, so a failed write leaves
// the picture that the next start would show.
void writePictureFile(const std::string& programDirectory, const QByteArray& bytes) {
  QSaveFile file(pictureFilePath(programDirectory));
  if (!file.open(QIODevice::WriteOnly)) return;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return;
  }
  file.commit();
}

}  // namespace

QString pictureFilePath(const std::string& programDirectory) {
  return QString::fromStdString(programDirectory + "/图片");
}

QByteArray readWholeFile(const QString& path) {
  if (path.isEmpty()) return {};
  // Only a regular file is read: a FIFO or a device standing there is refused without blocking.
  const int fd = fs::openRegularFile(path.toStdString());
  if (fd < 0) return {};
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  return file.readAll();
}

void changePicture(QWidget* parent, PictureBox& picture, const std::string& programDirectory) {
  const QString chosen =
      FileDialog::getOpenFileName(parent, QStringLiteral("请指定所要加入的图片:"), {}, {});
  if (chosen.isEmpty()) {
    picture.setPicture(kDefaultPicture());
    return;
  }
  const QByteArray bytes = readWholeFile(chosen);
  if (bytes.isEmpty() && !QFileInfo(chosen).isReadable()) {
    MessageBox::show(parent, errorMessage("不能读取所选的文件，图片没有改变。"));
    return;
  }
  if (bytes.isEmpty() || QImage::fromData(bytes).isNull()) {
    MessageBox::show(parent, errorMessage("所选的文件不是图片，图片没有改变。"));
    return;
  }
  picture.setPicture(bytes);
  writePictureFile(programDirectory, picture.picture());
}

void restoreDefaultPicture(PictureBox& picture, const std::string& programDirectory) {
  picture.setPicture(kDefaultPicture());
  writePictureFile(programDirectory, kDefaultPicture());
}

}  // namespace qelvarin
