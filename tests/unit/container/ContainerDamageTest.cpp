/*
 * Damages sealed containers byte by byte and makes writing and reading fail at chosen points,
 * checking the result, the messages shown and what is left on disk. ContainerDamage seals one
 * small container in SetUp and opens altered copies of it under the same path.
 * ContainerWriteFailures runs one writeContainer call per table entry, after the entry has changed
 * a path, a hook or the fault plan. Messages and steps pile up in the fixture, so tests that open
 * or write repeatedly clear them where they count them.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include "container/LayerHeader.h"
#include "tests/unit/container/ContainerFixture.h"

namespace qelvarin {
namespace {

using test::ContainerFixture;
using test::fileBytes;
using test::patternedBytes;

// The rule for a damaged file: while the bytes that identify the layer (its magic and format
// revision, the first 9) are intact, the file is ours and any other damage is tampering; once they
// are not, it is not recognisable as a container at all.
ContainerReadResult expectedForDamageAt(std::size_t offset) {
  // With an identity of 9 bytes, damage at offset 8 gives NotContainer and damage at offset 9
  // gives Tampered.
  return offset < layer::kIdentitySize ? ContainerReadResult::NotContainer
                                       : ContainerReadResult::Tampered;
}

// The password is right in every test here, so a refusal can only come from the changed bytes.
class ContainerDamage : public ContainerFixture {
 protected:
  void SetUp() override {
    // This override hides the base's SetUp, so it has to be called, and before the fixture is used
    // to seal.
    ContainerFixture::SetUp();
    // Only 100 bytes of content, because the tests below open the container again for every offset
    // and every length.
    ASSERT_TRUE(seal(patternedBytes(100), "报表"));
    good = fileBytes(containerPath());
  }

  // Clears what earlier rounds recorded, so that the messages and steps seen afterwards belong to
  // this one open.
  ContainerReadResult openAs(const std::string& bytes) {
    messages.shown.clear();
    readSteps.clear();
    test::writeBytes(containerPath(), bytes);
    return open("报表");
  }

  // The intact container; tests alter copies and never this string.
  std::string good;
};

TEST_F(ContainerDamage, EverySingleByteFlipIsRefusedByTheRule) {
  for (std::size_t offset = 0; offset < good.size(); ++offset) {
    // The lowest and the highest bit of each byte, one at a time.
    for (unsigned char mask : {0x01, 0x80}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " mask " << int(mask));
      // A fresh copy each time, so exactly one bit differs from the intact file.
      std::string damaged = good;
      damaged[offset] = static_cast<char>(damaged[offset] ^ mask);
      expectRefused(openAs(damaged), expectedForDamageAt(offset));
      // One broken rule would fail at nearly every offset, so the first failure ends the test.
      if (HasFailure()) return;
    }
  }
}

TEST_F(ContainerDamage, EveryTruncationIsRefusedByTheRule) {
  // Runs from the empty file to one byte short of the whole. A length acts as the offset of the
  // first missing byte: 5 gives NotContainer, while 100 is capped to 9 and gives Tampered.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    // Too short to show the identity counts as damage to the identity.
    expectRefused(openAs(good.substr(0, length)),
                  expectedForDamageAt(std::min(length, layer::kIdentitySize)));
    if (HasFailure()) return;
  }
}

TEST_F(ContainerDamage, AppendedBytesAreTampering) {
  // Everything after the header, so appending it repeats genuinely sealed data, and appending
  // `good` adds a whole second container. Being well formed must not make the extra bytes
  // acceptable.
  const std::string tail = good.substr(layer::kHeaderSize);
  for (const std::string& extra : {std::string(1, '\0'), std::string(17, 'x'), tail, good}) {
    SCOPED_TRACE(extra.size());
    expectRefused(openAs(good + extra), ContainerReadResult::Tampered);
  }
}

TEST_F(ContainerDamage, ForeignFilesAreNotContainers) {
  // The smallest valid ZIP: an empty central directory.
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The last two come closest: the magic cut one byte short, and the full magic with another
  // revision byte followed by the real remainder.
  for (const std::string& foreign :
       {std::string(), std::string("abc"), patternedBytes(4096, 7), zip, std::string("QLVNLAY"),
        std::string("QLVNLAYR\x02", 9) + good.substr(9)}) {
    SCOPED_TRACE(foreign.size());
    expectRefused(openAs(foreign), ContainerReadResult::NotContainer);
  }
}

TEST_F(ContainerFixture, WhatCannotBeOpenedIsReportedAsSuch) {
  const std::string longName(300, 'n');
  // A missing file, a directory and a name over the usual limit of 255 bytes. A directory can be
  // opened for reading on Linux, so a successful open() alone does not settle it.
  for (const std::string& path : {dir / "missing.lcw", dir.path(), dir / longName}) {
    SCOPED_TRACE(path);
    messages.shown.clear();
    readSteps.clear();
    EXPECT_EQ(readContainer(messages, path, "pw", destinationPath(), recordingHooks()),
              ContainerReadResult::CannotOpen);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], errorMessage("打开指定加密文件失败！"));
    EXPECT_EQ(readSteps, test::stepsBefore(ContainerReadResult::CannotOpen));
    EXPECT_FALSE(fs::exists(destinationPath()));
  }
}

// Writing: every failure shows the one message, returns false and leaves nothing under the name.
class ContainerWriteFailures;

// `arrange` runs just before the write. It gets both paths by reference so that it can redirect
// them, and the fixture so that it can reach the hooks and the directory.
struct WriteFailure {
  const char* name;
  std::function<void(ContainerWriteFailures&, std::string& containerPath, std::string& archivePath)>
      arrange;
};

class ContainerWriteFailures : public ContainerFixture,
                               public testing::WithParamInterface<WriteFailure> {
 public:
  using ContainerFixture::dir;
  // Public, like `dir`, because the table's lambdas stand outside the class. It is a member so
  // that `arrange` can wrap a hook before the write uses it.
  ContainerHooks hooks;

  // Runs `change` on the archive between the digest pass and the sealing pass.
  void betweenThePasses(const std::string& archive,
                        std::function<void(const std::string&)> change) {
    // The earlier hook is kept and called first, so steps are still recorded. All captures are by
    // value because the hook runs after this function has returned.
    auto record = hooks.onWriteStep;
    hooks.onWriteStep = [record, archive, change](ContainerWriteStep step) {
      record(step);
      if (step == ContainerWriteStep::ArchiveRead) change(archive);
    };
  }
};

// The order of the setup matters: the archive is written before any fault is set, and the hooks
// are filled in before `arrange`, which would otherwise have its wrapper overwritten.
TEST_P(ContainerWriteFailures, ReportAndLeaveNothingBehind) {
  test::writeBytes(archivePath(), patternedBytes(150000));
  std::string container = containerPath();
  std::string archive = archivePath();
  hooks = recordingHooks();
  GetParam().arrange(*this, container, archive);
  EXPECT_FALSE(writeContainer(messages, container, "pw", archive, hooks));
  fs::resetFaultsForTesting();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], errorMessage("创建加密文件失败！"));
  EXPECT_FALSE(fs::exists(container));
  // Some failures come before the first step, and back() is undefined on an empty vector, so
  // emptiness is tested first.
  EXPECT_TRUE(writeSteps.empty() || writeSteps.back() != ContainerWriteStep::Closed);
}

// Zero makes the very first write fail; a larger limit lets that many bytes through first.
void failWritesAfter(std::int64_t bytes) {
  fs::setFaultsForTesting({.failWritesAfterBytes = bytes});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerWriteFailures,
    testing::Values(
        WriteFailure{"ParentIsARegularFile", [](ContainerWriteFailures&, std::string& c,
                                                std::string& a) { c = a + "/x.lcw"; }},
        WriteFailure{"NameTooLong", [](ContainerWriteFailures&, std::string& c,
                                       std::string&) { c += std::string(300, 'n'); }},
        WriteFailure{"ArchiveMissing",
                     [](ContainerWriteFailures&, std::string&, std::string& a) { a += "-gone"; }},
        WriteFailure{"ArchiveIsADirectory", [](ContainerWriteFailures& f, std::string&,
                                               std::string& a) { a = f.dir.path(); }},
        WriteFailure{"HeaderWriteFails", [](ContainerWriteFailures&, std::string&,
                                            std::string&) { failWritesAfter(0); }},
        WriteFailure{"FirstChunkWriteFails", [](ContainerWriteFailures&, std::string&,
                                                std::string&) { failWritesAfter(200); }},
        WriteFailure{"WriteFailsMidway", [](ContainerWriteFailures&, std::string&,
                                            std::string&) { failWritesAfter(100000); }},
        WriteFailure{"FinalChunkWriteFails",
                     [](ContainerWriteFailures&, std::string&, std::string&) {
                       // Lets the header and two whole sealed chunks through and fails 10 bytes
                       // further on. The limit depends on the archive size of 150000 and on the
                       // chunk size, so changing either can move the failure out of the last
                       // chunk.
                       failWritesAfter(layer::kHeaderSize + 2 * layer::kSealedChunkSize + 10);
                     }},
        WriteFailure{"FsyncFails",
                     [](ContainerWriteFailures&, std::string&, std::string&) {
                       fs::setFaultsForTesting({.failFsync = true});
                     }},
        WriteFailure{"ArchiveChangesBetweenThePasses",
                     [](ContainerWriteFailures& f, std::string&, std::string& a) {
                       f.betweenThePasses(a, [](const std::string& path) {
                         std::string bytes = fileBytes(path);
                         // The length stays the same, so a comparison of sizes would not notice;
                         // the content has to be checked against the digest.
                         bytes[70000] ^= 1;  // same size, other content
                         test::writeBytes(path, bytes);
                       });
                     }},
        WriteFailure{"ArchiveGrowsBetweenThePasses",
                     [](ContainerWriteFailures& f, std::string&, std::string& a) {
                       f.betweenThePasses(a, [](const std::string& path) {
                         // The first 150000 bytes still match what was digested, so checking only
                         // that many would miss the growth.
                         test::writeBytes(path, fileBytes(path) + "more");
                       });
                     }}),
    [](const testing::TestParamInfo<WriteFailure>& info) { return info.param.name; });

TEST_F(ContainerFixture, TheArchiveItselfIsNeverTheFileToCreate) {
  const std::string archive = patternedBytes(5000);
  test::writeBytes(archivePath(), archive);
  // A hard link is the same file under an unrelated name, so comparing paths is not enough to
  // recognise it.
  ASSERT_EQ(link(archivePath().c_str(), (dir / "hard link").c_str()), 0);
  // The third target spells the archive's own path with an extra "/./" in it.
  for (const std::string& target :
       {archivePath(), dir / "hard link", dir / "." + archivePath().substr(dir.path().size())}) {
    SCOPED_TRACE(target);
    messages.shown.clear();
    EXPECT_FALSE(writeContainer(messages, target, "pw", archivePath()));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"创建加密文件失败！"});
    // The refusal has to come before anything truncates the target, or the archive would be lost.
    EXPECT_EQ(fileBytes(archivePath()), archive);
  }
}

TEST_F(ContainerFixture, AnEarlierFileIsNeverReplacedAndAFailedWriteLeavesNoPartialOne) {
  // A file standing under the name is the user's, whatever it holds: it is left as it was...
  test::writeBytes(containerPath(), "stale");
  EXPECT_FALSE(seal(patternedBytes(1000), "pw"));
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"创建加密文件失败！"});
  EXPECT_EQ(fileBytes(containerPath()), "stale");
  // ...and a failed write under a free name leaves no half-written file behind.
  std::filesystem::remove(containerPath());
  // The name is free now, so the refusal comes from the write limit and not from a file in the
  // way.
  fs::setFaultsForTesting({.failWritesAfterBytes = 300});
  EXPECT_FALSE(writeContainer(messages, containerPath(), "pw", archivePath()));
  EXPECT_FALSE(fs::exists(containerPath()));
}

// Reading: the destination is the caller's to report; no message, and nothing left there.
TEST_F(ContainerFixture, DestinationFailuresReturnWriteFailedWithoutAMessage) {
  // Sealed before any fault is set, so the limits below hit only the reading side. With 200000
  // bytes of content, a limit of 150000 fails after much of the destination has been written.
  ASSERT_TRUE(seal(patternedBytes(200000), "pw"));
  struct Case {
    const char* name;
    fs::FaultPlan faults;
  };
  for (const Case& c : {Case{"first write", {.failWritesAfterBytes = 0}},
                        Case{"midway", {.failWritesAfterBytes = 150000}}}) {
    SCOPED_TRACE(c.name);
    fs::setFaultsForTesting(c.faults);
    EXPECT_EQ(open("pw"), ContainerReadResult::WriteFailed);
    fs::resetFaultsForTesting();
    EXPECT_TRUE(messages.shown.empty());
    // The next round needs this too, since a leftover would make it fail for another reason.
    EXPECT_FALSE(fs::exists(destinationPath()));
  }
  // A destination that already exists is never written over nor removed.
  test::writeBytes(destinationPath(), "someone else's");
  // Faults are off here, so WriteFailed comes from the destination already standing.
  EXPECT_EQ(open("pw"), ContainerReadResult::WriteFailed);
  EXPECT_EQ(fileBytes(destinationPath()), "someone else's");
  EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
}  // namespace qelvarin
