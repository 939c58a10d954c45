#include "container/Gb18030.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "container/Gb18030Table.h"

namespace qelvarin {

namespace {

// Two-byte code of every BMP code point (0 for none), built once from the carried table. It is
// never destroyed: a key may still be derived on another thread while the process exits.
const std::uint16_t* twoByteCodes() {
  static const std::array<std::uint16_t, 0x10000> codes = [] {
    std::array<std::uint16_t, 0x10000> table{};
    for (std::size_t slot = 0; slot < gb18030::kTwoByteSlots; ++slot) {
      const std::uint16_t codePoint = gb18030::kTwoByteCodePoints[slot];
      if (codePoint == 0) continue;
      const unsigned lead = 0x81 + static_cast<unsigned>(slot / gb18030::kTrailsPerLead);
      unsigned trail = 0x40 + static_cast<unsigned>(slot % gb18030::kTrailsPerLead);
      if (trail >= 0x7F) ++trail;  // 0x7F is never a trail byte
      table[codePoint] = static_cast<std::uint16_t>(lead << 8 | trail);
    }
    return table;
  }();
  static_assert(std::is_trivially_destructible_v<decltype(codes)>);
  return codes.data();
}

std::size_t putTwoByte(std::uint16_t code, unsigned char* out) {
  out[0] = static_cast<unsigned char>(code >> 8);
  out[1] = static_cast<unsigned char>(code & 0xFF);
  return 2;
}

std::size_t putFourByte(std::uint32_t index, unsigned char* out) {
  out[3] = static_cast<unsigned char>(0x30 + index % 10);
  index /= 10;
  out[2] = static_cast<unsigned char>(0x81 + index % 126);
  index /= 126;
  out[1] = static_cast<unsigned char>(0x30 + index % 10);
  out[0] = static_cast<unsigned char>(0x81 + index / 10);
  return 4;
}

// The GB18030 bytes of one code point above ASCII; 0 when the table has none for it.
std::size_t encode(char32_t codePoint, unsigned char* out) {
  if (codePoint >= 0x10000) {
    const auto* end = gb18030::kAstralTwoByte + gb18030::kAstralTwoByteCount;
    const auto* found = std::find_if(gb18030::kAstralTwoByte, end,
                                     [&](const auto& pair) { return pair.codePoint == codePoint; });
    if (found != end) return putTwoByte(found->code, out);
    return putFourByte(189000 + (codePoint - 0x10000), out);
  }
  if (const std::uint16_t code = twoByteCodes()[codePoint]; code != 0) return putTwoByte(code, out);
  const auto* runs = gb18030::kFourByteRuns;
  const auto* end = runs + gb18030::kFourByteRunCount;
  const auto* after = std::upper_bound(
      runs, end, codePoint, [](char32_t c, const auto& run) { return c < run.firstCodePoint; });
  if (after == runs) return 0;
  const auto& run = *(after - 1);
  if (codePoint - run.firstCodePoint >= run.length) return 0;
  return putFourByte(run.firstIndex + (codePoint - run.firstCodePoint), out);
}

// Decodes the well-formed UTF-8 character at `at` (no overlong forms, no surrogates, nothing
// above U+10FFFF); returns its length, or 0 when the bytes there are no such character.
std::size_t decode(std::string_view utf8, std::size_t at, char32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (utf8.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

// Calls emit(bytes) for each character in turn. Bytes that are no character, or
// a character without a code, pass through one byte at a time, unchanged, so that two different
// inputs never collapse into the same output (a password must not lose bytes on the way to the
// digest).
template <typename Emit>
void convert(std::string_view utf8, Emit&& emit) {
  unsigned char bytes[4];
  std::size_t at = 0;
  while (at < utf8.size()) {
    char32_t codePoint = 0;
    std::size_t length = decode(utf8, at, codePoint);
    std::size_t written = 0;
    if (length == 1) {
      bytes[0] = static_cast<unsigned char>(codePoint);
      written = 1;
    } else if (length > 1) {
      written = encode(codePoint, bytes);
    }
    if (written == 0) {
      bytes[0] = static_cast<unsigned char>(utf8[at]);
      written = 1;
      length = 1;
    }
    emit(std::string_view(reinterpret_cast<const char*>(bytes), written));
    at += length;
  }
  sodium_memzero(bytes, sizeof bytes);
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), at least 1: the walk back stops at
// a lead byte and takes the sequence whole when its length matches the lead, otherwise one byte.
std::size_t lastCharacterLength(std::string_view utf8, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
    --start;
  }
  unsigned char lead = static_cast<unsigned char>(utf8[start]);
  std::size_t expected = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
  if (expected != end - start) return 1;
  return end - start;
}

}  // namespace

bool isWellFormedUtf8(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t codePoint = 0;
    const std::size_t length = decode(utf8, at, codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string toGb18030(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  convert(utf8, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

void appendGb18030(std::string_view utf8, SecretString& out) {
  out.reserve(out.size() + utf8.size() + 4);
  convert(utf8, [&](std::string_view bytes) { out.append(bytes); });
}

std::string dropLastGbkBytes(std::string_view utf8, std::size_t n) {
  std::size_t end = utf8.size();
  std::size_t dropped = 0;
  while (dropped < n && end > 0) {
    std::size_t length = lastCharacterLength(utf8, end);
    dropped += gbkLength(utf8.substr(end - length, length));
    end -= length;
  }
  return std::string(utf8.substr(0, end));
}

std::size_t gbkLength(std::string_view utf8) {
  std::size_t length = 0;
  convert(utf8, [&](std::string_view bytes) { length += bytes.size(); });
  return length;
}

}  // namespace qelvarin
