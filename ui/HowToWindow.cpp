/*
 * Passes a fixed caption, geometry, font and a single indented paragraph to TextWindow, with the
 * text in a static method that needs no window.
 */
#include "ui/HowToWindow.h"

#include "ui/Fonts.h"

namespace qelvarin {

QString HowToWindow::text() {
  return QString::fromUtf8(
      "    "
      "先在密码框中输入密码，再单击“加密文件夹”按钮，然后在弹出的对话框中选定欲加密的文件夹，即可加"
      "密。解密之以此类推。还有一更方便之解密法：单击“已加密文件列表”中的已加密文件名，让光标框住所"
      "选文件，使得文件名所在的表格的四边变黑变粗，然后按鼠标右键，在弹出的对对话框中单击“解密所选"
      "文件”，再输入密码即可解密。");
}

HowToWindow::HowToWindow(QWidget* parent)
    : TextWindow({QStringLiteral("使用方法"), QSize(266, 247), QRect(8, 8, 256, 232),
                  windowFont(QStringLiteral("宋体"), 14), text()},
                 parent) {}

}  // namespace qelvarin
