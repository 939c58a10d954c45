#pragma once

#include <QFont>
#include <QString>

namespace qelvarin {

// The window's font in `family` at a character height of `pixelSize`, normal weight; where the
// face is not installed, a CJK serif (then sans) face from fonts-noto-cjk stands in for it.
QFont windowFont(const QString& family, int pixelSize);

}  // namespace qelvarin
