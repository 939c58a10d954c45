/*
 * Checks the encrypted layer by writing real files, changing their bytes or the conditions around
 * them, and reading them back. The tests share one layer object per test: open hands out a file
 * number, typed writes or reads use it in stream order, and close or abandon ends it. A 0 from
 * open or a false from a call means failure, and lastError then tells which kind. Damage is made
 * by editing a good file's raw bytes at the offsets in LayerHeader.h, while write failures come
 * from the fault settings in fs. Values must be read in the order they were written.
 */
#include "container/EncryptedFileLayer.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "container/LayerHeader.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/unit/container/ContainerFixture.h"

namespace qelvarin {
namespace {

using test::TempDir;

std::string readAll(const std::string& path) {
  std::string bytes;
  fs::readWholeFile(path, bytes);
  return bytes;
}

// ASSERT_TRUE returns from this helper only, so after a failed write the test is marked failed but
// the calling code still runs on.
void writeAll(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(fs::writeWholeFileAtomically(path, bytes));
}

class LayerTest : public testing::Test {
 protected:
  // Running before each test also undoes a test that switched to the full key derivation, since
  // nothing in TearDown does so.
  void SetUp() override { setFastKdfForTesting(true); }
  // Armed faults outlive the test body, even one left early by an ASSERT, so they are cleared here
  // before they can reach the next test.
  void TearDown() override { fs::resetFaultsForTesting(); }

  int open(const std::string& path, int mode, const std::string& password = "pw") {
    return layer.open(path, mode, password, EncryptedFileLayer::optionValue());
  }

  // A file with an integer, a text and a byte string of `size` bytes.
  void writeSample(const std::string& path, const std::string& payload) {
    // The tests rely on this exact layout: -7 first, then a text that must be asked for with
    // length 3, then the payload. Changing it breaks their read sequences.
    int file = open(path, EncryptedFileLayer::kModeCreate);
    ASSERT_NE(file, 0);
    ASSERT_TRUE(layer.writeInteger(file, -7));
    ASSERT_TRUE(layer.writeText(file, "abc"));
    ASSERT_TRUE(layer.writeByteString(file, payload));
    ASSERT_TRUE(layer.close(file));
  }

  TempDir dir;
  EncryptedFileLayer layer;
};

// The parameter is the payload size in bytes.
class LayerSizes : public LayerTest, public testing::WithParamInterface<std::size_t> {};

// The same payload is stored twice, once from memory and once from a file, and read back by the
// whole-value and the piecewise reader. The integer 42 behind them shows that both readers stopped
// exactly at the end of their value.
TEST_P(LayerSizes, ByteStringsRoundTripInMemoryAndThroughFiles) {
  const std::string payload = test::patternedBytes(GetParam());
  writeAll(dir / "source", payload);

  int file = open(dir / "f", EncryptedFileLayer::kModeCreate, "密码 pw");
  ASSERT_NE(file, 0);
  ASSERT_TRUE(layer.writeByteString(file, payload));
  std::uint64_t reported = 0;
  ASSERT_TRUE(layer.writeByteStringFromFile(file, dir / "source",
                                            [&](std::uint64_t done) { reported = done; }));
  ASSERT_TRUE(layer.writeInteger(file, 42));
  ASSERT_TRUE(layer.close(file));
  EXPECT_EQ(reported, payload.size());

  file = open(dir / "f", EncryptedFileLayer::kModeRead, "密码 pw");
  ASSERT_NE(file, 0);
  std::string whole;
  ASSERT_TRUE(layer.readByteString(file, whole, payload.size()));
  EXPECT_EQ(whole, payload);
  std::string streamed;
  // A start value that is none of the tested sizes, so the empty payload passes only if the length
  // callback really runs and reports 0.
  std::uint64_t announced = 1234;
  std::size_t largestPiece = 0;
  ASSERT_TRUE(layer.readByteStringChunks(
      file, [&](std::uint64_t length) { announced = length; },
      [&](std::string_view piece) {
        largestPiece = std::max(largestPiece, piece.size());
        streamed.append(piece);
        return true;
      }));
  EXPECT_EQ(announced, payload.size());
  EXPECT_EQ(streamed, payload);
  EXPECT_LE(largestPiece, layer::kChunkSize);
  std::int32_t value = 0;
  ASSERT_TRUE(layer.readInteger(file, value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(layer.close(file));
}

// Sizes on both sides of 65536, plus the empty value and one spanning many chunks. A byte string
// has 9 bytes of kind and length in front, so 2 * 65536 - 20 ends the first string at stream
// offset 131061 and the second one's lead-in at 131070, two bytes before the 131072 boundary.
INSTANTIATE_TEST_SUITE_P(ChunkBoundaries, LayerSizes,
                         testing::Values(0, 1, 65535, 65536, 65537, 2 * 65536 - 20,
                                         3 * 1024 * 1024 + 5));

// The password is checked by open itself, so a caller learns of a wrong one before it reads any
// value.
TEST_F(LayerTest, WrongPasswordIsToldApartAtOpen) {
  writeSample(dir / "f", "payload");
  EXPECT_EQ(open(dir / "f", EncryptedFileLayer::kModeRead, "other"), 0);
  EXPECT_EQ(layer.lastError(), LayerError::WrongPassword);
  // Same characters, different text: the GB18030 bytes differ.
  EXPECT_EQ(open(dir / "f", EncryptedFileLayer::kModeRead, "PW"), 0);
  EXPECT_EQ(layer.lastError(), LayerError::WrongPassword);
}

TEST_F(LayerTest, OptionValueIsTheFormatRevisionAndIsCheckedOnEveryOpen) {
  EXPECT_EQ(EncryptedFileLayer::optionValue(), 3);
  writeSample(dir / "f", "payload");
  EXPECT_EQ(static_cast<unsigned char>(readAll(dir / "f")[layer::kRevisionOffset]), 3);
  // Create mode is refused as well as read mode, so an outdated option value cannot start a new
  // file over the sample.
  for (int mode : {EncryptedFileLayer::kModeRead, EncryptedFileLayer::kModeCreate}) {
    EXPECT_EQ(layer.open(dir / "f", mode, "pw", 2), 0) << mode;
    EXPECT_EQ(layer.lastError(), LayerError::CannotOpen);
  }
  // Here the option value is right and the mode is 2, so the refusal comes from the mode alone.
  EXPECT_EQ(layer.open(dir / "f", 2, "pw", EncryptedFileLayer::optionValue()), 0);
  // A refused create never touched the file.
  EXPECT_NE(open(dir / "f", EncryptedFileLayer::kModeRead), 0);
}

// A mismatch in kind leaves the read position where it was: after the failed readText the integer
// -7 is still there to be read.
TEST_F(LayerTest, ReadsOfTheWrongKindFailWithoutConsumingTheValue) {
  writeSample(dir / "f", "payload");
  int file = open(dir / "f", EncryptedFileLayer::kModeRead);
  ASSERT_NE(file, 0);
  std::string text;
  EXPECT_FALSE(layer.readText(file, 3, text));
  EXPECT_EQ(layer.lastError(), LayerError::UnexpectedValue);
  std::int32_t value = 0;
  ASSERT_TRUE(layer.readInteger(file, value));
  EXPECT_EQ(value, -7);
  EXPECT_FALSE(layer.readText(file, 32, text));  // stored with 3 characters
  EXPECT_EQ(layer.lastError(), LayerError::UnexpectedValue);
  // The text and the byte string are still unread, and close does not report such a file as read
  // to its end.
  EXPECT_FALSE(layer.close(file));
}

// The limit is one byte below the stored 100000, which pins the exact edge; the round-trip test
// covers a limit equal to the size. The output stays empty on refusal.
TEST_F(LayerTest, ByteStringAboveTheCallersLimitIsRefusedAsTooLarge) {
  writeSample(dir / "f", test::patternedBytes(100000));
  int file = open(dir / "f", EncryptedFileLayer::kModeRead);
  std::int32_t value = 0;
  std::string text;
  std::string bytes;
  // The byte string can only be reached by first reading the two values in front of it.
  ASSERT_TRUE(layer.readInteger(file, value) && layer.readText(file, 3, text));
  EXPECT_FALSE(layer.readByteString(file, bytes, 99999));
  EXPECT_EQ(layer.lastError(), LayerError::TooLarge);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(LayerTest, NotALayerFileVersusDamagedHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    LayerError expected;
  };
  writeSample(dir / "good", "payload");
  const std::string good = readAll(dir / "good");
  // The line between the two errors lies after the 8 magic bytes: up to there the file is not a
  // layer file, and from the ninth byte on it is one with a damaged header. LayerError::None marks
  // the row whose open must succeed.
  const Case cases[] = {
      {"empty", "", LayerError::NotLayerFile},
      {"magic only", good.substr(0, 8), LayerError::NotLayerFile},
      {"magic and revision", good.substr(0, 9), LayerError::Damaged},
      {"header cut short", good.substr(0, layer::kHeaderSize - 1), LayerError::Damaged},
      {"header without stream", good.substr(0, layer::kHeaderSize), LayerError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(dir / "f", c.bytes);
    int file = open(dir / "f", EncryptedFileLayer::kModeRead);
    EXPECT_EQ(file != 0, c.expected == LayerError::None);
    if (file == 0) {
      EXPECT_EQ(layer.lastError(), c.expected);
    } else {
      // The header alone opens, but the first read finds the stream cut off.
      std::int32_t value = 0;
      EXPECT_FALSE(layer.readInteger(file, value));
      EXPECT_EQ(layer.lastError(), LayerError::Damaged);
    }
  }
}

// A header whose checksum was recomputed over parameters no writer of ours produces: refused before
// the key derivation allocates anything.
TEST_F(LayerTest, KdfParametersAboveTheCapAreRefusedBeforeDerivation) {
  struct Case {
    std::uint8_t kdf;
    std::uint32_t ops;
    std::uint32_t memKiB;
  };
  // The first two rows step just past one cap each, the third goes to the largest 32-bit values,
  // the next two fall below the lower limits, and the last changes only the algorithm.
  const Case cases[] = {
      {layer::kKdfArgon2id, layer::kMaxOps + 1, 8},
      {layer::kKdfArgon2id, 1, layer::kMaxMemKiB + 1},
      {layer::kKdfArgon2id, 0xFFFFFFFF, 0xFFFFFFFF},
      {layer::kKdfArgon2id, 0, 8},
      {layer::kKdfArgon2id, 1, 4},
      {1, 1, 8},  // Argon2i
  };
  writeSample(dir / "good", "payload");
  const std::string good = readAll(dir / "good");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kdf) << " " << c.ops << " " << c.memKiB);
    std::string forged = good;
    forged[layer::kKdfOffset] = static_cast<char>(c.kdf);
    // Both fields are stored with the lowest byte first: a memKiB of 8 becomes 08 00 00 00.
    for (int i = 0; i < 4; ++i) {
      forged[layer::kOpsOffset + i] = static_cast<char>(c.ops >> (8 * i));
      forged[layer::kMemOffset + i] = static_cast<char>(c.memKiB >> (8 * i));
    }
    // The checksum covers all bytes before its own offset, so it must be computed after the fields
    // are patched. With a stale one the header would be refused as Damaged for that reason, and
    // the parameter checks would go untested.
    crypto_generichash(reinterpret_cast<unsigned char*>(forged.data()) + layer::kChecksumOffset, 32,
                       reinterpret_cast<const unsigned char*>(forged.data()),
                       layer::kChecksumOffset, nullptr, 0);
    writeAll(dir / "f", forged);
    EXPECT_EQ(open(dir / "f", EncryptedFileLayer::kModeRead), 0);
    EXPECT_EQ(layer.lastError(), LayerError::Damaged);
  }
}

// Cuts and additions at the seams of a two-chunk stream, where a reader that trusted chunk
// lengths alone would see a complete file.
TEST_F(LayerTest, TruncationAndAppendedBytesAtChunkSeamsAreDetected) {
  // The extra 100 bytes, with the sample's other values, push the stream past one full chunk into
  // a short final one.
  const std::string payload = test::patternedBytes(layer::kChunkSize + 100);
  writeSample(dir / "good", payload);
  const std::string good = readAll(dir / "good");
  const std::size_t firstChunkEnd = layer::kHeaderSize + layer::kSealedChunkSize;
  ASSERT_GT(good.size(), firstChunkEnd);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first row leaves a file whose remaining chunk is intact, so only the absence of a final
  // chunk can give it away. The last three rows keep the good file whole and add to it.
  const Case cases[] = {
      {"final chunk dropped", good.substr(0, firstChunkEnd)},
      {"final chunk cut", good.substr(0, good.size() - 1)},
      {"first chunk cut", good.substr(0, firstChunkEnd - 1)},
      {"one byte appended", good + "x"},
      {"a whole chunk appended", good + good.substr(layer::kHeaderSize, layer::kSealedChunkSize)},
      {"final chunk repeated", good + good.substr(firstChunkEnd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(dir / "f", c.bytes);
    int file = open(dir / "f", EncryptedFileLayer::kModeRead);
    ASSERT_NE(file, 0);
    std::int32_t value = 0;
    std::string text;
    std::string bytes;
    bool read = layer.readInteger(file, value) && layer.readText(file, 3, text) &&
                layer.readByteString(file, bytes, payload.size());
    // Reading the values is not enough to call the file complete, because bytes after the last
    // value may not show until close. If a read already failed, close is skipped and lastError
    // keeps that read's error.
    bool complete = read && layer.close(file);
    EXPECT_FALSE(complete);
    EXPECT_EQ(layer.lastError(), LayerError::Damaged);
  }
}

// The chunks are read and opened ahead of the reader. Whatever it meets, it meets in the file's
// order: every byte before a damaged chunk, then the damage; and a reader that stops early, with
// chunks read ahead for it, gets its file closed at once.
TEST_F(LayerTest, ChunksReadAheadComeInOrderUpToTheFirstDamage) {
  // With its 9-byte lead-in the payload overflows 40 chunks, so its last 9 bytes land in a
  // forty-first. Index chunks - 1 is therefore the last full chunk, not the final one.
  const std::size_t chunks = 40;
  const std::string payload = test::patternedBytes(chunks * layer::kChunkSize);
  int file = open(dir / "good", EncryptedFileLayer::kModeCreate);
  ASSERT_TRUE(layer.writeByteString(file, payload));
  ASSERT_TRUE(layer.close(file));
  const std::string good = readAll(dir / "good");
  for (std::size_t damaged : {std::size_t{0}, std::size_t{1}, std::size_t{17}, chunks - 1}) {
    SCOPED_TRACE(damaged);
    std::string bytes = good;
    // Flips one bit inside the sealed chunk of that index; the chunks around it stay intact.
    bytes[layer::kHeaderSize + damaged * layer::kSealedChunkSize + 100] ^= 1;
    writeAll(dir / "f", bytes);
    file = open(dir / "f", EncryptedFileLayer::kModeRead);
    ASSERT_NE(file, 0);
    std::string got;
    EXPECT_FALSE(layer.readByteStringChunks(file, [&](std::string_view chunk) {
      got.append(chunk);
      return true;
    }));
    EXPECT_EQ(layer.lastError(), LayerError::Damaged);
    // The first chunk holds the byte string's kind and length before its bytes.
    const std::size_t before = damaged == 0 ? 0 : damaged * layer::kChunkSize - 9;
    // With chunk 17 damaged, chunks 0 to 16 must have delivered 17 * kChunkSize - 9 payload bytes,
    // no fewer and no more.
    EXPECT_EQ(got, payload.substr(0, before));
    layer.abandon(file);
  }
  // The first value stops at the first piece. For the second, twenty chunks carry only 20 *
  // kChunkSize - 9 bytes, so the callback asks for one more before it returns false.
  for (std::size_t wanted : {std::size_t{1}, 20 * layer::kChunkSize}) {
    file = open(dir / "good", EncryptedFileLayer::kModeRead);
    ASSERT_NE(file, 0);
    std::size_t got = 0;
    EXPECT_FALSE(layer.readByteStringChunks(file, [&](std::string_view chunk) {
      got += chunk.size();
      return got < wanted;
    }));
    // A reader that stopped early gets false from close although the file on disk is intact.
    EXPECT_FALSE(layer.close(file));
  }
}

TEST_F(LayerTest, FailingWritesReachTheCaller) {
  // The header itself cannot be written: open fails and removes what it created.
  fs::setFaultsForTesting({.failWritesAfterBytes = 10});
  EXPECT_EQ(open(dir / "f", EncryptedFileLayer::kModeCreate), 0);
  EXPECT_EQ(layer.lastError(), LayerError::WriteFailed);
  EXPECT_FALSE(fs::exists(dir / "f"));
  // Why, too: a full disk is told as one however early it fills.
  EXPECT_EQ(layer.writeErrno(), ENOSPC);

  // Chunks go to disk beside the caller's work, so a failing write is reported by a later call,
  // at the latest by the close; from then on every call fails.
  fs::setFaultsForTesting({.failWritesAfterBytes = 70000});
  int file = open(dir / "f", EncryptedFileLayer::kModeCreate);
  // The 70000 bytes allowed leave room for the header, so open succeeds and the failure falls into
  // the chunks.
  ASSERT_NE(file, 0);
  // The result is left unchecked because either answer is valid: the failing write may surface
  // during this call or not before close.
  layer.writeByteString(file, test::patternedBytes(200000));
  EXPECT_FALSE(layer.close(file));
  EXPECT_EQ(layer.lastError(), LayerError::WriteFailed);

  // More than the writer ever holds back: the failure shows before the value is through.
  fs::setFaultsForTesting({.failWritesAfterBytes = 70000});
  file = open(dir / "f2", EncryptedFileLayer::kModeCreate);
  ASSERT_NE(file, 0);
  EXPECT_FALSE(layer.writeByteString(file, test::patternedBytes(8 << 20)));
  EXPECT_EQ(layer.lastError(), LayerError::WriteFailed);
  // The error is sticky: a small write that might only have been buffered is refused too, and
  // close still reports WriteFailed.
  EXPECT_FALSE(layer.writeInteger(file, 1));
  EXPECT_FALSE(layer.close(file));
  EXPECT_EQ(layer.lastError(), LayerError::WriteFailed);

  // Everything written, but the final fsync fails.
  fs::setFaultsForTesting({.failFsync = true});
  file = open(dir / "g", EncryptedFileLayer::kModeCreate);
  ASSERT_TRUE(layer.writeInteger(file, 1));
  // The write itself succeeded, so this false shows that close waits for the fsync and passes its
  // failure on.
  EXPECT_FALSE(layer.close(file));
  EXPECT_EQ(layer.lastError(), LayerError::WriteFailed);
}

TEST_F(LayerTest, AnAbandonedFileIsNeverTakenForWhole) {
  const std::string payload = test::patternedBytes(3 * layer::kChunkSize);
  int file = open(dir / "f", EncryptedFileLayer::kModeCreate);
  ASSERT_TRUE(layer.writeByteString(file, payload));
  layer.abandon(file);
  EXPECT_FALSE(layer.writeInteger(file, 1));  // the number is gone
  // The header is already on disk, so the abandoned file still opens; only reading it shows that
  // its end is missing.
  file = open(dir / "f", EncryptedFileLayer::kModeRead);
  ASSERT_NE(file, 0);
  std::string bytes;
  // The limit equals the payload size, so the refusal cannot be TooLarge and must come from the
  // cut-off stream.
  EXPECT_FALSE(layer.readByteString(file, bytes, payload.size()));
  EXPECT_EQ(layer.lastError(), LayerError::Damaged);
}

TEST_F(LayerTest, AByteStringFromAMissingFileFailsTheFile) {
  int file = open(dir / "f", EncryptedFileLayer::kModeCreate);
  EXPECT_FALSE(layer.writeByteStringFromFile(file, dir / "missing"));
  EXPECT_FALSE(layer.writeByteStringFromFile(file, dir.path()));  // a directory
  // A source that could not be read fails the whole file, so the caller cannot take it for
  // finished by looking at close alone.
  EXPECT_FALSE(layer.close(file));
}

TEST_F(LayerTest, DefaultKeyDerivationIsArgon2idThreePasses128MiB) {
  setFastKdfForTesting(false);
  writeSample(dir / "f", "payload");
  const std::string bytes = readAll(dir / "f");
  // Rebuilds a number stored lowest byte first: 128 * 1024 is 0x20000, stored as 00 00 02 00. The
  // cast to unsigned char keeps bytes above 0x7F from being sign-extended into the higher bits.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << 8 * i;
    return v;
  };
  EXPECT_EQ(static_cast<unsigned char>(bytes[layer::kKdfOffset]), crypto_pwhash_ALG_ARGON2ID13);
  EXPECT_EQ(u32(layer::kOpsOffset), 3u);
  EXPECT_EQ(u32(layer::kMemOffset), 128u * 1024);
  // Opening it again shows that the reader's own caps admit the default parameters.
  EXPECT_NE(open(dir / "f", EncryptedFileLayer::kModeRead), 0);
}

// GCC announces the address sanitizer with a macro, Clang through __has_feature. The second check
// is nested because a preprocessor without __has_feature could not parse its call in the same
// condition.
bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST_F(LayerTest, KeyDerivationWithoutMemoryIsItsOwnErrorAndLeavesNoFile) {
  if (underSanitizer()) GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow";
  // The address-space limit applies to the whole process, and a lowered hard limit cannot be
  // raised again without privilege, so a child takes it and the test process stays unaffected.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for the program, not for the 128 MiB of the derivation.
    rlimit limit{64u << 20, 64u << 20};
    rlimit current{};
    getrlimit(RLIMIT_AS, &current);
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm && std::fscanf(statm, "%lu", &pages) == 1) {
      // The first field of statm is the current address space in pages. At 5000 pages of 4096
      // bytes the limit becomes 20480000 + 67108864 = 87588864 bytes, which leaves 64 MiB to grow,
      // half of what the derivation asks for.
      limit.rlim_cur = limit.rlim_max = pages * sysconf(_SC_PAGESIZE) + (64u << 20);
    }
    if (statm) std::fclose(statm);
    setrlimit(RLIMIT_AS, &limit);
    // The full derivation must be switched back on, since SetUp chose the cheap one and the child
    // inherited that setting.
    setFastKdfForTesting(false);
    EncryptedFileLayer fresh;
    int file = fresh.open(dir / "f", EncryptedFileLayer::kModeCreate, "pw",
                          EncryptedFileLayer::optionValue());
    bool ok = file == 0 && fresh.lastError() == LayerError::OutOfMemory && !fs::exists(dir / "f");
    // The exit code carries the verdict, as a failed expectation in the child would not reach the
    // parent's results. _exit skips exit handlers and the flushing of stdio buffers copied from
    // the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a child killed by a signal from one that ran to its end and reported 1.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qelvarin
