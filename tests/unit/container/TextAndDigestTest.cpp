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

TEST(Digest, Md5IsLowercaseHex) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, PasswordDigestIsTakenOverGbkBytes) {
  EXPECT_EQ(passwordDigest("报表"), "2b34681b268fc203277d3719a1ff0fc2");
  EXPECT_EQ(passwordDigest("报表"), md5Hex("\xB1\xA8\xB1\xED"));
  EXPECT_EQ(passwordDigest("secret"), md5Hex("secret"));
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
