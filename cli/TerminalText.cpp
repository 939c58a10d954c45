#include "cli/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace qelvarin::cli {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when the byte
// there starts none (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or
// a sequence cut short).
std::size_t wellFormed(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  code = lead & (0x7fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k > 1 && (byte(k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3fu);
  }
  return length;
}

bool bidirectionalControl(std::uint32_t code) {
  return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string TerminalText::escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = wellFormed(text, at, code);
    if (length == 0 || code < 0x20 || code == 0x7f) {
      appendEscape(out, "\\x%02x", static_cast<unsigned char>(text[at]));
      ++at;
    } else if ((code >= 0x80 && code <= 0x9f) || bidirectionalControl(code)) {
      appendEscape(out, "\\u%04x", code);
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace qelvarin::cli
