/*
 * Converts Qt text to UTF-8 inside a SecretString, without an intermediate QByteArray, and clears
 * QStrings that held secrets.
 */
#include "ui/SecretText.h"

#include <sodium.h>

namespace qelvarin {

namespace {

void appendUtf8(SecretString& out, char32_t c) {
  char bytes[4];
  std::size_t length = 0;
  if (c < 0x80) {
    bytes[length++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[length++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For example, U+6587 becomes E6 96 87.
    bytes[length++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[length++] = static_cast<char>(0xF0 | (c >> 18));
    bytes[length++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.append(std::string_view(bytes, length));
  // A plain memset of a dying buffer may be optimised away; sodium_memzero() is not.
  sodium_memzero(bytes, sizeof bytes);
}

}  // namespace

SecretString secretFromQString(const QString& text) {
  SecretString out;
  // Three bytes per unit is the upper bound: a surrogate pair takes four for its two units.
  out.reserve(static_cast<std::size_t>(text.size()) * 3);
  const QChar* units = text.constData();
  const qsizetype count = text.size();
  for (qsizetype i = 0; i < count; ++i) {
    const char16_t unit = units[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < count &&
        QChar::isLowSurrogate(units[i + 1].unicode())) {
      appendUtf8(out, QChar::surrogateToUcs4(unit, units[i + 1].unicode()));
      ++i;
    } else if (QChar::isSurrogate(unit)) {
      // An unpaired surrogate has no valid UTF-8 form.
      out.push_back('?');
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

void wipeQString(QString& text) {
  // For shared data, data() would detach first and the zeros would land in the new copy, so this
  // only lets go of it.
  if (!text.isEmpty() && !text.isDetached()) {
    text.clear();
    return;
  }
  if (!text.isEmpty()) sodium_memzero(text.data(), static_cast<std::size_t>(text.size()) * 2);
  text.clear();
}

}  // namespace qelvarin
