#pragma once

#include <string>

class QWidget;

namespace qelvarin {

class ListViewPort;
class MessagePort;
class PictureBox;

struct StartUpContext {
  MessagePort& messages;
  ListViewPort& list;
  PictureBox& picture;     // 图片框1
  QWidget& firstPassword;  // 编辑框1
  std::string programDirectory;
};

// What the main window does once it has been created: points the grid at the list database,
// decides whether the list or the picture is seen, and loads the user's picture.
void runStartUpSequence(const StartUpContext& context);

}  // namespace qelvarin
