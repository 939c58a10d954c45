/*
 * Hands TextWindow one fixed bundle of caption, window size, text area, font and text at
 * construction, and adds no behaviour of its own.
 */
#include "ui/AboutWindow.h"

#include "ui/Fonts.h"

namespace qelvarin {

// Static, so the constructor can call it before the base class exists. The adjacent literals join
// into one string, so line breaks in the source add nothing; only the written CR LF pairs break
// the text.
QString AboutWindow::text() {
  // Three paragraphs separated by CR LF; each begins with its own indent of spaces.
  return QString::fromUtf8(
      "     "
      "本加密软件是集众多同类软件的优点，修补了它们的缺点之基础上，精心编写而成。其内核采用国际先进"
      "的加密技术，具有防MD5字典反算，防病毒，解密无忧等特色。绝非象其它不少加密软件那样，只是把文"
      "件夹移来移去，或是隐藏，玩的是乾坤大挪移。存在解密失败的危险。而是真正意义上加密，加密后的文"
      "件保密性极佳，若加密时，密码中参有（或全部为）为汉字，且在七位以上，则不知道密码的人想破解，"
      "更是难比登天。"
      "\r\n"
      "     "
      "本软件最大的优点是：真正做到了加密，加密无忧，解密无忧。这是由本软件所特有的两大功能所决定的"
      "：一，防病毒功能，加密后的文件能防病毒改写。二，奇妙的加密备份功能。有这两大功能保驾，确保了"
      "解密能百分之百的成功，确保了重要文件得以完美保存。真正做到了万无一失，高枕无忧。 "
      "\r\n"
      "     "
      "由于本软件是真正意义上加密，在加密时处理的数据量大，所以在密大的文件夹时，速度较慢。遇此情况"
      "，宜把大文件夹分小，在100M以下最好。");
}

AboutWindow::AboutWindow(QWidget* parent)
    : TextWindow({QStringLiteral("关于本软件"), QSize(372, 322), QRect(8, 8, 360, 304),
                  windowFont(QStringLiteral("方正小标宋简体"), 14), text()},
                 parent) {}

}  // namespace qelvarin
