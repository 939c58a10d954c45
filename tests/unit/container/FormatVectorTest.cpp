// The test vector of docs/FORMAT.md: the reader opens its bytes, and every value the document
// names is derived from them by the steps the document gives, with libsodium alone.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "container/ContainerFile.h"
#include "container/Digest.h"
#include "container/Gb18030.h"
#include "support/RecordingMessages.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

// Holds the container layout to the bytes and values in the format document, once through
// readContainer and once by repeating the derivation with direct libsodium calls. For each test,
// SetUp parses the document's name and value pairs into named and the hex block picked by the test
// parameter into container. The first test writes those bytes to a file and compares what is
// unsealed. The second reads the header at fixed offsets, derives the keys in order because each
// step feeds the next, and rebuilds the expected plaintext. Paths are relative to
// QELVARIN_TEST_SOURCE_DIR, or to the current directory when it is unset.
std::string sourceFile(const std::string& relative) {
  const char* root = std::getenv("QELVARIN_TEST_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fenced block that follows a marker comment in the document.
std::string blockAfter(const std::string& document, const std::string& marker) {
  auto at = document.find("<!-- " + marker + " -->");
  if (at == std::string::npos) return {};
  auto open = document.find("```text\n", at);
  // The opening fence with its newline is 8 characters, so open + 8 is the first byte of the
  // content. If no fence follows, open is npos and the sum wraps to 7, which does no harm because
  // open is tested before the result is used.
  auto close = document.find("```", open + 8);
  if (open == std::string::npos || close == std::string::npos) return {};
  return document.substr(open + 8, close - open - 8);
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  // Two digits make a byte, so "4a5" gives the single byte 0x4A and the odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Little-endian: starting from the highest byte, 03 01 00 00 gives 0x103, or 259. Without the
  // cast, a byte of 0x80 or more could be sign-extended and overwrite the bits already gathered.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Each container of the document, with the records its plaintext holds.
class FormatVector : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // sodium_init gives 1 when the library is already set up, as it is from the second test in a
    // process on, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    const std::string document = sourceFile("docs/FORMAT.md");
    ASSERT_FALSE(document.empty()) << "docs/FORMAT.md not found";
    std::istringstream values(blockAfter(document, "vector:values"));
    std::string name, value;
    while (values >> name >> value) named[name] = value;
    std::string hex;
    // Keeping only hex digits lets the document break and space the block freely.
    for (char c : blockAfter(document, GetParam())) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    }
    container = fromHex(hex);
    // The tests look up exactly these eleven names with operator[], which would quietly insert an
    // empty value for a missing one.
    ASSERT_EQ(named.size(), 11u);
    // The header ends at 122, so this keeps every fixed header offset in range.
    ASSERT_GT(container.size(), 122u);
  }
  std::map<std::string, std::string> named;
  std::string container;
};

TEST_P(FormatVector, TheReaderOpensItAndGivesTheArchive) {
  test::TempDir dir;
  { std::ofstream(dir / "vector.lcw", std::ios::binary) << container; }
  test::RecordingMessages messages;
  EXPECT_EQ(readContainer(messages, dir / "vector.lcw", named["password"], dir / "archive.zip"),
            ContainerReadResult::Ok);
  EXPECT_TRUE(messages.shown.empty());
  std::ifstream in(dir / "archive.zip", std::ios::binary);
  const std::string unsealed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(unsealed, fromHex(named["archive"]));

  EXPECT_EQ(readContainer(messages, dir / "vector.lcw", "口令", dir / "other.zip"),
            ContainerReadResult::WrongPassword);
}

TEST_P(FormatVector, EveryDocumentedValueFollowsFromTheBytes) {
  // Section 6: the password's bytes, "ḿ" included, come from the carried table.
  const std::string bytes = toGb18030(named["password"]);
  EXPECT_EQ(toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            named["password-bytes"]);

  // Section 1: the header's fields.
  EXPECT_EQ(container.substr(0, 9), std::string("QLVNLAYR\x03", 9));
  EXPECT_EQ(container[9], 2);
  EXPECT_EQ(u32At(container, 10), std::stoul(named["passes"]));
  EXPECT_EQ(u32At(container, 14), std::stoul(named["memory-kib"]));
  const auto* header = reinterpret_cast<const unsigned char*>(container.data());
  EXPECT_EQ(toHex(header + 18, 16), named["salt"]);

  // Section 2: the keys.
  unsigned char master[32], mac[32], stream[32];
  // libsodium takes the memory limit in bytes, while the header stores KiB, hence the factor 1024.
  // A failure stops the test, since everything below depends on this key.
  ASSERT_EQ(crypto_pwhash(master, 32, bytes.data(), bytes.size(), header + 18,
                          std::stoul(named["passes"]), std::stoul(named["memory-kib"]) * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(toHex(master, 32), named["master-key"]);
  // Both subkeys come from one master key and one context; only the ids 1 and 2 set them apart, so
  // swapping the ids would swap the keys.
  crypto_kdf_derive_from_key(mac, 32, 1, "QLVNKEYS", master);
  crypto_kdf_derive_from_key(stream, 32, 2, "QLVNKEYS", master);
  EXPECT_EQ(toHex(mac, 32), named["mac-subkey"]);
  EXPECT_EQ(toHex(stream, 32), named["stream-subkey"]);
  unsigned char check[32];
  // The keyed hash covers the 58 bytes before the MAC. The checksum below takes no key and covers
  // 90 bytes, the MAC included, so it can be checked without the password.
  crypto_generichash(check, 32, header, 58, mac, 32);
  EXPECT_EQ(toHex(check, 32), toHex(header + 58, 32)) << "the MAC";
  crypto_generichash(check, 32, header, 90, nullptr, 0);
  EXPECT_EQ(toHex(check, 32), toHex(header + 90, 32)) << "the checksum";

  // Sections 3 to 5: one final chunk holding the four records.
  crypto_secretstream_xchacha20poly1305_state state;
  ASSERT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(&state, header + 34, stream), 0);
  // A chunk is longer than its plaintext by ABYTES, which is 17: a 200-byte container would hold
  // 200 - 122 - 17 = 61 bytes.
  std::string plain(container.size() - 122 - crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
  unsigned long long length = 0;
  unsigned char tag = 0;
  ASSERT_EQ(crypto_secretstream_xchacha20poly1305_pull(
                &state, reinterpret_cast<unsigned char*>(plain.data()), &length, &tag, header + 122,
                container.size() - 122, nullptr, 0),
            0);
  // The final tag shows that the stream ends here and was not cut after an earlier chunk.
  EXPECT_EQ(tag, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  const std::string archive = fromHex(named["archive"]);
  auto u64 = [](std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  // A record is a type byte, an eight-byte little-endian length and the content. The length is 32
  // because the digest is stored as hex text, not as 16 raw bytes.
  const std::string passwordRecord = "\x02" + u64(32) + named["password-digest"];
  const std::string digestRecord = "\x02" + u64(32) + named["archive-digest"];
  // The five leading bytes are given with an explicit length because the digest-first layout has a
  // zero as its second byte, which would end a C string.
  const std::string expected =
      std::string(GetParam()) == "vector:container"
          // Now: the archive in pieces (here one), an empty piece, then its digest.
          ? std::string("\x01\x01\x5C\x59\x05", 5) + passwordRecord + "\x03" + u64(archive.size()) +
                archive + "\x03" + u64(0) + digestRecord
          // Before: the digest, then the archive as one byte string.
          : std::string("\x01\x00\x5C\x59\x05", 5) + passwordRecord + digestRecord + "\x03" +
                u64(archive.size()) + archive;
  EXPECT_EQ(plain, expected);
  EXPECT_EQ(passwordDigest(named["password"]).view(), named["password-digest"]);
  EXPECT_EQ(md5Hex(archive), named["archive-digest"]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FormatVector,
                         testing::Values("vector:container", "vector:container-digest-first"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the markers with their colons and hyphens can't be used
                           // directly.
                           return std::string(info.param).find("first") == std::string::npos
                                      ? "Now"
                                      : "DigestFirst";
                         });

}  // namespace
}  // namespace qelvarin
