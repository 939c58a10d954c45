#pragma once

#include <QByteArray>
#include <QString>
#include <string>

class QWidget;

namespace qelvarin {

class PictureBox;

// The file that carries the user's picture from one run to the next.
QString pictureFilePath(const std::string& programDirectory);
// The whole file, or the empty byte string when the name is empty or the file cannot be read.
QByteArray readWholeFile(const QString& path);

// Lets the user pick a picture for 图片框1 and keeps it in the picture file; cancelling shows the
// built-in picture for this run and leaves the file alone. A file that cannot be read or holds no
// picture is refused with a message: the box and the picture file keep the picture they had.
void changePicture(QWidget* parent, PictureBox& picture, const std::string& programDirectory);
// Shows the built-in picture and writes it to the picture file.
void restoreDefaultPicture(PictureBox& picture, const std::string& programDirectory);

}  // namespace qelvarin
