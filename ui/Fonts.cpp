/*
 * Builds a font sized in pixels, so its height does not follow the screen's resolution, with
 * fallback families in order.
 */
#include "ui/Fonts.h"

#include <QStringList>

namespace qelvarin {

QFont windowFont(const QString& family, int pixelSize) {
  QFont font;
  font.setFamilies(
      QStringList{family, QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

}  // namespace qelvarin
