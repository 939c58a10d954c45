#include "ui/PictureOperations.h"

#include <QFile>
#include <QSaveFile>

#include <unistd.h>

#include "platform/ReadableFile.h"
#include "ui/FileDialog.h"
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
  picture.setPicture(readWholeFile(chosen));
  writePictureFile(programDirectory, picture.picture());
}

void restoreDefaultPicture(PictureBox& picture, const std::string& programDirectory) {
  picture.setPicture(kDefaultPicture());
  writePictureFile(programDirectory, kDefaultPicture());
}

}  // namespace qelvarin
