#pragma once

#include <QString>

#include "container/SecretString.h"

namespace qelvarin {

// The UTF-8 bytes of a text, written straight into wiped memory (no QByteArray in between): the
// same bytes as QString::toUtf8 makes, an unpaired surrogate becoming '?', so that a password
// keeps the bytes it always had.
SecretString secretFromQString(const QString& text);

// Overwrites the characters of a text this code owns, then empties it. A text that still shares
// its characters with another QString (a widget's own) is only released: Qt gives no way to wipe
// those.
void wipeQString(QString& text);

}  // namespace qelvarin
