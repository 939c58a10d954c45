#pragma once

#include <QByteArray>

namespace qelvarin {

// Registers the pictures and icons built into the program; call once after the application object
// exists (the GUI tests call it too).
void initResources();

// The built-in picture of 图片框1: the bytes of a 658 x 263 JPEG.
QByteArray kDefaultPicture();
// The fixed picture of 图片框2.
QByteArray secondPicture();

}  // namespace qelvarin
