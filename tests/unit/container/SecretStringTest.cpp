#include "container/SecretString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "container/Digest.h"
#include "container/Gb18030.h"

namespace qelvarin {
namespace {

// Every buffer a secret gives back, as it looked at that moment (the hook runs just before the
// memory is freed).
struct Released {
  std::vector<std::string> buffers;
};
Released* gReleased = nullptr;

void recordRelease(const char* buffer, std::size_t capacity) {
  if (gReleased) gReleased->buffers.emplace_back(buffer, capacity);
}

class SecretStringWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    gReleased = &released;
    SecretString::setReleaseObserverForTesting(recordRelease);
  }
  void TearDown() override {
    SecretString::setReleaseObserverForTesting(nullptr);
    gReleased = nullptr;
  }
  static bool allZero(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
  }
  Released released;
};

struct WipeCase {
  const char* name;
  std::function<void()> action;  // leaves no secret alive when it returns
  std::size_t minReleases;       // buffers given back, at least
};

TEST_F(SecretStringWipe, EveryBufferIsZeroWhenGivenBack) {
  const std::string password = "correct horse battery staple 密码";
  const std::vector<WipeCase> cases = {
      {"destroyed", [&] { SecretString s(password); }, 1},
      {"cleared, then destroyed empty",
       [&] {
         SecretString s(password);
         s.clear();
         EXPECT_TRUE(s.empty());
       },
       1},
      // Growing moves the bytes to a larger buffer: the old one is wiped too.
      {"grown past its buffer",
       [&] {
         SecretString s(password);
         for (int i = 0; i < 10; ++i) s.append(password);
         EXPECT_EQ(s.size(), 11 * password.size());
       },
       2},
      {"grown byte by byte",
       [&] {
         SecretString s;
         for (char c : std::string(100, 'x')) s.push_back(c);
       },
       2},
      {"moved over another secret",
       [&] {
         SecretString a(password);
         SecretString b("other");
         b = std::move(a);
         EXPECT_EQ(b.view(), password);
         EXPECT_TRUE(a.empty());  // NOLINT: a moved-from secret is empty
       },
       2},
      {"moved out, both destroyed",
       [&] {
         SecretString a(password);
         SecretString b(std::move(a));
       },
       1},
      {"cloned", [&] { SecretString a(password), b = a.clone(); }, 2},
      {"never filled", [] { SecretString s; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    released.buffers.clear();
    c.action();
    EXPECT_GE(released.buffers.size(), c.minReleases);
    if (c.minReleases == 0) {
      EXPECT_TRUE(released.buffers.empty());
    }
    for (const auto& buffer : released.buffers) {
      EXPECT_FALSE(buffer.empty());
      EXPECT_TRUE(allZero(buffer)) << "a buffer went back with its bytes";
    }
  }
}

TEST(SecretString, HoldsBytesAndComparesByContent) {
  SecretString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.view(), "");
  EXPECT_NE(empty.data(), nullptr);  // an empty secret still reads as an empty C string

  SecretString withNul(std::string_view("a\0b", 3));
  EXPECT_EQ(withNul.size(), 3u);
  EXPECT_EQ(withNul.view(), std::string_view("a\0b", 3));

  EXPECT_TRUE(SecretString("pw") == SecretString("pw"));
  EXPECT_FALSE(SecretString("pw") == SecretString("pW"));
  EXPECT_FALSE(SecretString("pw") == SecretString("pw "));
  EXPECT_TRUE(SecretString() == SecretString(""));
}

// The password's bytes and its digest are made in wiped memory, and agree with the plain helpers.
TEST(SecretString, ConversionAndDigestTakeAndGiveSecrets) {
  for (const char* text : {"", "secret", "报表", "ḿ😀", "a\xFF"}) {
    SCOPED_TRACE(text);
    SecretString password(text);
    SecretString bytes;
    appendGb18030(password, bytes);
    EXPECT_EQ(bytes.view(), toGb18030(text));
    SecretString digest = passwordDigest(password);
    EXPECT_EQ(digest.view(), md5Hex(toGb18030(text)));
  }
}

}  // namespace
}  // namespace qelvarin
