#pragma once

#include <QString>

class QFontMetrics;

namespace qelvarin {

// Breaks a message into lines no wider than `maxWidth`, at places a reader expects: after
// punctuation, after a '/' of a path, after a space, before an opening quote or bracket. A word
// of Chinese characters between such places stays on one line ("文件夹" is never split); only a
// piece wider than a whole line is broken between characters. Existing line breaks stay.
QString wrapMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth);

}  // namespace qelvarin
