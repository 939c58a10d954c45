/*
 * Turns GB18030 bytes back into UTF-8 text through the carried tables. The loop picks a one-, two-
 * or four-byte form from the first two bytes, maps it to a code point and appends that as UTF-8.
 * Both lookups report a missing code as 0, which the loop takes as failure, and the caller's
 * string is assigned only once the last byte has decoded.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "container/Gb18030.h"
#include "container/Gb18030Table.h"

namespace qelvarin {

namespace {

void appendUtf8(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | codePoint >> 6);
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | codePoint >> 12);
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | codePoint >> 18);
    out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// The code point of a two-byte code; 0 for none.
char32_t fromTwoBytes(unsigned lead, unsigned trail) {
  if (trail < 0x40 || trail == 0x7F || trail > 0xFE) return 0;
  const std::uint16_t code = static_cast<std::uint16_t>(lead << 8 | trail);
  for (std::size_t i = 0; i < gb18030::kAstralTwoByteCount; ++i) {
    if (gb18030::kAstralTwoByte[i].code == code) return gb18030::kAstralTwoByte[i].codePoint;
  }
  // The caller has limited lead to 0x81..0xFE, so the subtraction cannot wrap. Trail bytes skip
  // 0x7F, hence the extra 1 above it: 0x7E gives 62 and 0x80 gives 63.
  const std::size_t slot =
      (lead - 0x81) * gb18030::kTrailsPerLead + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
  return gb18030::kTwoByteCodePoints[slot];
}

// The code point of a four-byte code's linear index; 0 for none.
char32_t fromFourByteIndex(std::uint32_t index) {
  // 189000 maps to U+10000, and 189000 + 0xFFFFF to U+10FFFF, the last index accepted.
  if (index >= 189000) return index - 189000 <= 0xFFFFF ? 0x10000 + (index - 189000) : 0;
  for (std::size_t i = 0; i < gb18030::kFourByteRunCount; ++i) {
    const auto& run = gb18030::kFourByteRuns[i];
    if (index >= run.firstIndex && index - run.firstIndex < run.length) {
      return run.firstCodePoint + (index - run.firstIndex);
    }
  }
  return 0;
}

}  // namespace

bool fromGb18030(std::string_view gb, std::string& utf8) {
  std::string out;
  out.reserve(gb.size() * 3 / 2);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(gb[i]); };
  for (std::size_t at = 0; at < gb.size();) {
    const unsigned lead = byte(at);
    char32_t codePoint = 0;
    std::size_t length = 1;
    if (lead < 0x80) {
      codePoint = lead;
    } else if (lead >= 0x81 && lead <= 0xFE && gb.size() - at >= 2) {
      const unsigned second = byte(at + 1);
      // A digit here marks the four-byte form, since two-byte trails start at 0x40.
      if (second >= 0x30 && second <= 0x39) {
        length = 4;
        if (gb.size() - at < 4) return false;
        const unsigned third = byte(at + 2);
        const unsigned fourth = byte(at + 3);
        if (third < 0x81 || third > 0xFE || fourth < 0x30 || fourth > 0x39) return false;
        // The bytes are digits of a mixed-radix number, 1260 being 126 * 10: 81 30 81 30 gives 0,
        // and 90 30 81 30 gives 15 * 10 * 1260 = 189000.
        codePoint = fromFourByteIndex(((lead - 0x81) * 10 + (second - 0x30)) * 1260 +
                                      (third - 0x81) * 10 + (fourth - 0x30));
      } else {
        length = 2;
        codePoint = fromTwoBytes(lead, second);
      }
    }
    // Also reached by a lead byte with nothing after it, and by 0x80 or 0xFF as lead.
    if (codePoint == 0) return false;
    appendUtf8(codePoint, out);
    at += length;
  }
  utf8 = std::move(out);
  return true;
}

}  // namespace qelvarin
