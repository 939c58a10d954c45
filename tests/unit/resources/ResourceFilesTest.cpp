// The committed pictures and icons: exact byte sizes, pixel sizes read from the files' own headers,
// the images inside the ICO files, and the embedded copy of the association icon.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "resources/EmbeddedResources.h"

namespace qelvarin {
namespace {

std::filesystem::path resourceDir() {
  const char* root = std::getenv("QELVARIN_TEST_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "resources";
}

std::string readResource(const std::string& name) {
  std::ifstream in(resourceDir() / name, std::ios::binary);
  // A file that cannot be opened is reported here and comes back as an empty string, which the
  // callers' own checks then meet.
  EXPECT_TRUE(in.good()) << "cannot open " << (resourceDir() / name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "default_picture.jpg" -> "default_picture_jpg", a name GoogleTest accepts for a case.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file;
  for (char& ch : name) {
    // The cast matters because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// Reading past the end gives 0 instead of failing, so the walkers can read header fields of a
// truncated file without a bounds check at each one; their comparisons then see the zeros.
unsigned byteAt(const std::string& data, size_t at) {
  return at < data.size() ? static_cast<unsigned char>(data[at]) : 0;
}
unsigned be16(const std::string& d, size_t at) {
  return byteAt(d, at) << 8 | byteAt(d, at + 1);
}
unsigned le16(const std::string& d, size_t at) {
  return byteAt(d, at + 1) << 8 | byteAt(d, at);
}
// Lowest byte first: 28 00 00 00 in hex reads as 40, the header size walkIco looks for.
uint32_t le32(const std::string& d, size_t at) {
  return le16(d, at + 2) << 16 | le16(d, at);
}
uint32_t be32(const std::string& d, size_t at) {
  return be16(d, at) << 16 | be16(d, at + 2);
}

struct JpegInfo {
  bool wellFormed = false;  // every segment up to the start of scan has a sound length
  unsigned width = 0;
  unsigned height = 0;
  int comments = 0;
  std::string error;
};

// Walks the marker segments from SOI to SOS, as a decoder does before the image data.
JpegInfo walkJpeg(const std::string& d) {
  JpegInfo info;
  // Empty data reads as 0 and stops here.
  if (be16(d, 0) != 0xFFD8) {
    info.error = "no start-of-image marker";
    return info;
  }
  size_t at = 2;
  // Marker and length take four bytes, and all four must be present before they are read.
  while (at + 4 <= d.size()) {
    if (byteAt(d, at) != 0xFF) {
      info.error = "segment does not start with 0xFF at " + std::to_string(at);
      return info;
    }
    const unsigned marker = byteAt(d, at + 1);
    const unsigned length = be16(d, at + 2);
    // The length counts its own two bytes but not the two of the marker, so it is at least 2 and
    // the segment ends at at + 2 + length.
    if (length < 2 || at + 2 + length > d.size()) {
      info.error = "bad segment length at " + std::to_string(at);
      return info;
    }
    if (marker == 0xFE) ++info.comments;
    // The start-of-frame markers for baseline, extended and progressive pictures. After marker,
    // length and one precision byte, the height is at offset 5 and the width at 7.
    if (marker >= 0xC0 && marker <= 0xC2) {
      info.height = be16(d, at + 5);
      info.width = be16(d, at + 7);
    }
    if (marker == 0xDA) {
      // A width still at 0 means no usable frame header came before the scan. The compressed data
      // is not walked; only the end marker in the file's last two bytes is checked.
      info.wellFormed = info.width != 0 && be16(d, d.size() - 2) == 0xFFD9;
      if (!info.wellFormed) info.error = "no frame header before the scan, or no end marker";
      return info;
    }
    // A segment at 2 with length 16 puts the next marker at 20.
    at += 2 + length;
  }
  info.error = "no start of scan";
  return info;
}

struct PictureCase {
  const char* file;
  size_t bytes;
  unsigned width;
  unsigned height;
};

class PictureFile : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureFile, HasExactSizeAndDimensionsAndWellFormedPadding) {
  const PictureCase& c = GetParam();
  const std::string data = readResource(c.file);
  EXPECT_EQ(data.size(), c.bytes);
  const JpegInfo info = walkJpeg(data);
  ASSERT_TRUE(info.wellFormed) << info.error;
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Resources, PictureFile,
                         testing::Values(PictureCase{"default_picture.jpg", 35074, 658, 263},
                                         PictureCase{"picture2.jpg", 24138, 434, 148}),
                         caseName<PictureCase>);

TEST(JpegWalker, RejectsAPaddingSegmentWhoseLengthRunsPastTheFile) {
  std::string data = readResource("picture2.jpg");
  ASSERT_EQ(be16(data, 2), 0xFFFEu) << "the padding comment follows the start marker";
  data[4] = '\xFF';  // the comment's length now reaches beyond the end of the file
  data[5] = '\xF0';
  // The length is now 0xFFF0, or 65520, so the segment would end at 2 + 2 + 65520 = 65524, far
  // past the picture's 24138 bytes.
  EXPECT_FALSE(walkJpeg(data).wellFormed);
}

struct IconImage {
  unsigned size;
  unsigned bits;
};

// Checks an ICO file's directory and each BMP image header; returns the images it found.
std::vector<IconImage> walkIco(const std::string& d) {
  std::vector<IconImage> images;
  EXPECT_EQ(le16(d, 0), 0u) << "reserved";
  EXPECT_EQ(le16(d, 2), 1u) << "type: icon";
  const unsigned count = le16(d, 4);
  // A 6-byte header and 16 bytes for each entry come before the first image: five images put it at
  // 86.
  size_t expectedOffset = 6 + 16 * count;
  for (unsigned i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    // The field is a single byte, so 256 is stored as 0.
    const unsigned size = byteAt(d, entry) == 0 ? 256 : byteAt(d, entry);
    const unsigned bits = le16(d, entry + 6);
    const uint32_t bytes = le32(d, entry + 8);
    const uint32_t offset = le32(d, entry + 12);
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(byteAt(d, entry + 1) == 0 ? 256 : byteAt(d, entry + 1), size) << "square";
    EXPECT_EQ(offset, expectedOffset) << "images follow each other without gaps";
    EXPECT_EQ(le32(d, offset), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(le32(d, offset + 4), size);
    EXPECT_EQ(le32(d, offset + 8), 2 * size) << "height counts the XOR and the AND bitmaps";
    EXPECT_EQ(le16(d, offset + 14), bits) << "depth in the header matches the directory";
    EXPECT_EQ(le32(d, offset + 16), 0u) << "uncompressed";
    // Up to 8 bits, four bytes for each possible colour: 4 << 8 is 1024. Deeper images have no
    // palette.
    const size_t palette = bits <= 8 ? 4u << bits : 0;
    // Rows are padded to whole 4-byte units. A row of 48 pixels at 24 bits takes 144 bytes, and
    // its 1-bit mask takes 8 rather than 6.
    const size_t xorRow = (size * bits + 31) / 32 * 4;
    const size_t andRow = (size + 31) / 32 * 4;
    // For 16 pixels at 8 bits: 40 + 1024 + 16 * (16 + 4) = 1384.
    EXPECT_EQ(bytes, 40 + palette + size * (xorRow + andRow));
    // Goes on from the stored offset, so one gap is reported once and not again for each later
    // image.
    expectedOffset = offset + bytes;
    images.push_back({size, bits});
  }
  EXPECT_EQ(expectedOffset, d.size()) << "the last image ends the file";
  return images;
}

struct IconCase {
  const char* file;
  size_t bytes;  // 0: not fixed
  std::vector<IconImage> images;
};

class IconFile : public testing::TestWithParam<IconCase> {};

TEST_P(IconFile, HoldsExactlyTheExpectedImages) {
  const IconCase& c = GetParam();
  const std::string data = readResource(c.file);
  if (c.bytes != 0) {
    EXPECT_EQ(data.size(), c.bytes);
  }
  const std::vector<IconImage> images = walkIco(data);
  // Must stop the test on a mismatch, as the loop uses one index for both lists. The order of the
  // images counts too.
  ASSERT_EQ(images.size(), c.images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].size, c.images[i].size) << "image " << i;
    EXPECT_EQ(images[i].bits, c.images[i].bits) << "image " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Resources, IconFile,
    testing::Values(IconCase{"13668.ico", 15134, {{16, 8}, {16, 24}, {32, 8}, {32, 24}, {48, 24}}},
                    IconCase{"window_icon.ico", 0, {{32, 8}}}),
    caseName<IconCase>);

TEST(MenuIcons, AreTwentyEightDistinctRgbaPngsOf16By15) {
  std::set<std::string> distinct;
  for (int i = 0; i < 28; ++i) {
    const std::string name = (i < 10 ? "menu/0" : "menu/") + std::to_string(i) + ".png";
    SCOPED_TRACE(name);
    const std::string data = readResource(name);
    // Also stops on an empty read, where the substr(12, 4) below would throw. The header chunk's
    // type follows the 8-byte signature and a 4-byte length, so its fields start at 16.
    ASSERT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(data.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(data, 16), 16u);
    EXPECT_EQ(be32(data, 20), 15u);
    EXPECT_EQ(byteAt(data, 24), 8u) << "8 bits per channel";
    EXPECT_EQ(byteAt(data, 25), 6u) << "RGBA";
    distinct.insert(data);
  }
  // The set holds whole file contents, so two icons with equal bytes would leave 27.
  EXPECT_EQ(distinct.size(), 28u);
  EXPECT_FALSE(std::filesystem::exists(resourceDir() / "menu/28.png"));
}

TEST(EmbeddedIcon, EqualsTheCommittedAssociationIcon) {
  const std::string file = readResource("13668.ico");
  ASSERT_EQ(file.size(), 15134u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both binary strings.
  EXPECT_TRUE(associationIconBytes() == file);
}

}  // namespace
}  // namespace qelvarin
