#include <gtest/gtest.h>

#include <string>

#include "container/Digest.h"
#include "container/Gb18030.h"

namespace qelvarin {
namespace {

TEST(Gb18030, EncodesAsciiAsOneByteAndChineseAsTwo) {
  EXPECT_EQ(toGb18030("D:/data"), "D:/data");
  EXPECT_EQ(toGb18030("报表"), "\xB1\xA8\xB1\xED");
  EXPECT_EQ(gbkLength("报表.lcw"), 8u);
  // Outside GBK, GB18030 still has a (four-byte) encoding: nothing is lost.
  EXPECT_EQ(gbkLength("😀"), 4u);
  EXPECT_EQ(toGb18030(""), "");
}

TEST(Gb18030, InvalidUtf8BytesPassThroughSoDifferentInputsStayDifferent) {
  std::string a = toGb18030("a\xFF");
  std::string b = toGb18030("a\xFE");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, "a\xFF");
}

// Fixed bytes from the carried table, as glibc 2.36 gives them: the code points where GB18030
// tables disagree, the edges of the two- and four-byte ranges, and characters beyond the BMP.
struct Gb18030Case {
  const char* utf8;
  const char* gb18030;  // hexadecimal
};

class Gb18030Vectors : public testing::TestWithParam<Gb18030Case> {};

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

TEST_P(Gb18030Vectors, GivesTheSameBytesAsThisSystemAlwaysDid) {
  const Gb18030Case& c = GetParam();
  EXPECT_EQ(hexOf(toGb18030(c.utf8)), c.gb18030);
  EXPECT_EQ(gbkLength(c.utf8), std::string(c.gb18030).size() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gb18030Vectors,
    testing::Values(Gb18030Case{"\u1E3F", "a8bc"},  // ḿ: newer tables give 8135f437
                    Gb18030Case{"\u9FB4\u9FB5\u9FB6\u9FB7\u9FB8\u9FB9\u9FBA\u9FBB",
                                "fe59fe61fe66fe67fe6dfe7efe90fea0"},
                    // Private use without a code here: kept as UTF-8, never dropped.
                    Gb18030Case{"\uE78D", "ee9e8d"}, Gb18030Case{"\uE796", "ee9e96"},
                    Gb18030Case{"\uE7C7", "8135f437"}, Gb18030Case{"\uFE10\uFE19", "a6d9a6f3"},
                    Gb18030Case{"\u00A4\u3000\u4E00\u20AC\uE5E5", "a1e8a1a1d2bba2e3a3a0"},
                    // Four bytes: the first and last BMP code points outside the two-byte table.
                    Gb18030Case{"\u0080", "81308130"}, Gb18030Case{"\uFFFF", "8431a439"},
                    // Beyond the BMP: computed from the code point, except six two-byte ones.
                    Gb18030Case{"\U00010000", "90308130"}, Gb18030Case{"\U0001F600", "9439fc36"},
                    Gb18030Case{"\U0010FFFF", "e3329a35"},
                    Gb18030Case{"\U00020087\U000241FE", "fe51fe91"},
                    // Bytes that are no character pass through one by one.
                    Gb18030Case{"a\xC0\x80", "61c080"},               // overlong
                    Gb18030Case{"\xED\xA0\x80", "eda080"},            // a surrogate
                    Gb18030Case{"\xF4\x90\x80\x80", "f4908080"},      // above U+10FFFF
                    Gb18030Case{"\xE6\x8A\xA5\xE4\xB8", "b1a8e4b8"},  // cut short at the end
                    Gb18030Case{"\xE4\xB8\x41", "e4b841"}));          // cut short by ASCII

struct DropCase {
  const char* path;
  std::size_t n;
  const char* expected;
};

class DropLastGbkBytes : public testing::TestWithParam<DropCase> {};

TEST_P(DropLastGbkBytes, WalksBackOverWholeCharacters) {
  const DropCase& c = GetParam();
  EXPECT_EQ(dropLastGbkBytes(c.path, c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropLastGbkBytes,
    testing::Values(DropCase{"/data/报表.lcw", 4, "/data/报表"},  // the container suffix
                    DropCase{"/data/报表.bin", 4, "/data/报表"},  // whatever the bytes are
                    DropCase{"/data/报表", 0, "/data/报表"},
                    DropCase{"/data/报表", 2, "/data/报"},   // exactly one character
                    DropCase{"/data/报表", 3, "/data/"},     // a straddling character goes whole
                    DropCase{"/data/报表x", 2, "/data/报"},  // 1 + part of the next
                    DropCase{"abc", 4, ""},                  // more than there is
                    DropCase{"", 4, ""}, DropCase{"a😀", 1, "a"}));

// A name marked as UTF-8 in an archive is read as one only when it is well formed.
// Names in archives not marked as UTF-8 are read back with the same table: every character it
// gives a code comes back, and bytes that are no character are refused as a whole.
TEST(Gb18030, DecodesEveryCodeTheTableGivesAndRefusesTheRest) {
  auto utf8Of = [](char32_t c) {
    std::string out;
    if (c < 0x800) {
      out = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
             static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
  };
  int decoded = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8Of(c);
    const std::string gb = toGb18030(text);
    if (gb == text) continue;  // no code: passed through
    std::string back = "unchanged";
    ASSERT_TRUE(fromGb18030("a" + gb + "b", back)) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(back, "a" + text + "b") << std::hex << static_cast<unsigned>(c);
    ++decoded;
  }
  EXPECT_GT(decoded, 1000000);
  std::string utf8;
  ASSERT_TRUE(fromGb18030("\xB1\xA8\xB1\xED 2024", utf8));
  EXPECT_EQ(utf8, "报表 2024");
  for (const char* broken :
       {"\x81", "\x81\x30", "\x81\x30\x81", "a\xFF", "\x80", "\x81\x7F", "\xE3\x32\x9A\x36"}) {
    utf8 = "unchanged";
    EXPECT_FALSE(fromGb18030(broken, utf8)) << broken;
    EXPECT_EQ(utf8, "unchanged");
  }
}

TEST(Utf8, WellFormedMeansNoOverlongFormsSurrogatesOrCodePointsPastTheLast) {
  const struct {
    const char* bytes;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"报表/a.txt", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE6\x8A", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.wellFormed) << testing::PrintToString(c.bytes);
  }
}

TEST(Digest, Md5IsLowercaseHex) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, PasswordDigestIsTakenOverGbkBytes) {
  EXPECT_EQ(passwordDigest("报表").view(), "2b34681b268fc203277d3719a1ff0fc2");
  EXPECT_EQ(passwordDigest("报表").view(), md5Hex("\xB1\xA8\xB1\xED"));
  EXPECT_EQ(passwordDigest("secret").view(), md5Hex("secret"));
}

TEST(Digest, StreamingInPiecesEqualsDigestOfTheWhole) {
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  Md5Stream stream;
  for (std::size_t at = 0; at < data.size(); at += 65536) {
    stream.update(std::string_view(data).substr(at, 65536));
  }
  EXPECT_EQ(stream.finishHex(), md5Hex(data));
  // The stream starts over after finishing.
  stream.update("abc");
  EXPECT_EQ(stream.finishHex(), md5Hex("abc"));
}

}  // namespace
}  // namespace qelvarin
