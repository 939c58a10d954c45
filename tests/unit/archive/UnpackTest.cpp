// What unpacking writes, beyond the names: modes and owners, data held to its declared size, holes
// for runs of zeros, memory that stays bounded on foreign input, and progress by entries as well as
// bytes.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/HoleSkippingWriter.h"
#include "archive/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so one call both sets the new one and keeps the old for
  // the destructor. The mask belongs to the whole process, so threads started meanwhile see it
  // too.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

class Unpack : public ::testing::Test {
 protected:
  std::string zip() const { return dir / "in.zip"; }
  std::string target() const { return dir / "out"; }
  // The target is created only if it does not stand yet, so a test may put files in it beforehand
  // and they are still there when unpacking starts.
  ZipExtractor::Result extract(const ZipCallbacks& callbacks = {}) {
    stdfs::create_directories(target());
    return ZipExtractor::extract(zip(), target(), callbacks);
  }
  test::TempDir dir;
};

// Each case unpacks one entry under its own umask. Files lose setuid, setgid and sticky (06777
// becomes 0777), while directories lose only setuid (04755 becomes 0755, 02775 stays). The umask
// must take nothing away: 0660 under 022 stays 0660.
TEST_F(Unpack, ModesComeBackExactlyWithoutSetuidOrAFilesSetgidAndOwnersStayTheUsers) {
  const struct {
    const char* name;
    char kind;
    unsigned stored;
    mode_t mask;
    unsigned restored;
  } cases[] = {
      {"setuid", 'f', 06777, 022, 0777},      {"setgid_private", 'f', 02750, 022, 0750},
      {"sticky_file", 'f', 01644, 022, 0644}, {"plain", 'f', 0640, 022, 0640},
      {"read_only", 'f', 0444, 022, 0444},    {"team_file", 'f', 0660, 022, 0660},
      {"open_dir/", 'd', 0777, 022, 0777},    {"sticky_dir/", 'd', 01777, 022, 01777},
      {"private_dir/", 'd', 0700, 077, 0700}, {"group_dir/", 'd', 02775, 022, 02775},
      {"setuid_dir/", 'd', 04755, 022, 0755}, {"everyone", 'f', 0666, 0, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(target());
    ASSERT_TRUE(test::writeZip(zip(), {{c.name, c.kind, "x", c.stored, 4321}}));
    // Set only after the archive is written, and undone at the end of each round, so the mask
    // bears on the unpacking and the checks alone.
    ScopedUmask mask(c.mask);
    ASSERT_EQ(extract(), ZipExtractor::Result::Ok);
    struct stat status {};
    ASSERT_EQ(lstat((target() + "/" + c.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.restored) << std::oct << (status.st_mode & 07777);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_gid, getegid());
  }
}

// The entry unpacks to 8 MiB but declares 100 KiB, so the excess has to be noticed while data
// flows, not once it has all been written.
TEST_F(Unpack, AnEntryHoldingMoreThanItDeclaresIsStoppedBeforeTheExcessIsWritten) {
  constexpr std::uint32_t kDeclared = 100 * 1024;
  test::writeLyingZip(zip(), 8 << 20, kDeclared);
  EXPECT_EQ(extract(), ZipExtractor::Result::Oversized);
  struct stat status {};
  // The partial file may be gone or may remain; both are accepted. If it remains, its length may
  // not pass 102400 bytes, and its blocks may take at most 64 KiB more, which leaves the file
  // system some slack in how it allocates.
  if (lstat((target() + "/bomb.bin").c_str(), &status) == 0) {
    EXPECT_LE(static_cast<std::uint64_t>(status.st_size), kDeclared);
    EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, kDeclared + 64 * 1024);
  }
}

// Whether the file system under path keeps holes; some (overlays of old kernels) do not.
bool keepsHoles(const std::string& path) {
  const std::string probe = path + "/hole-probe";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool sparse = fd >= 0 && ftruncate(fd, 64 << 20) == 0;
  struct stat status {};
  // st_blocks counts units of 512 bytes. A 64 MiB file made by ftruncate alone has no data, so a
  // file system that keeps holes reports far less than the 1 MiB allowed here.
  sparse = sparse && fstat(fd, &status) == 0 && status.st_blocks * 512 < (1 << 20);
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return sparse;
}

std::string pattern(std::size_t size,
                    std::initializer_list<std::pair<std::size_t, std::string>> data) {
  std::string bytes(size, '\0');
  // Replacing as many bytes as the text has keeps the length at size, provided each text ends
  // within it; one running past the end would make the string longer.
  for (const auto& [at, text] : data) bytes.replace(at, text.size(), text);
  return bytes;
}

// Hands content to writer in pieces of the given sizes (the last one repeated), then finishes it;
// empty, or the step that failed.
std::string feedInPieces(HoleSkippingWriter& writer, const std::string& content,
                         const std::vector<std::size_t>& pieces) {
  // With pieces 1, 7, 4095, 4097, 12288, 100000 the writes start at 0, 1, 8, 4103, 8200, 20488 and
  // 120488, then every 100000 bytes; the last is cut to what remains. pieces must not be empty,
  // and its last size must not be zero or the loop would not end.
  std::size_t at = 0;
  for (std::size_t i = 0; at < content.size(); ++i) {
    std::size_t size = std::min(pieces[std::min(i, pieces.size() - 1)], content.size() - at);
    if (!writer.write(content.data() + at, size)) return "write";
    at += size;
  }
  return writer.finish() ? "" : "finish";
}

// Writes content through a disk writer in pieces of the given sizes (the last one repeated).
std::string writeInPieces(const std::string& path, const std::string& content,
                          const std::vector<std::size_t>& pieces, std::size_t blockSize) {
  struct archive* disk = archive_write_disk_new();
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, path.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0600);
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  // Holds the first step that failed. Later steps run only while it is empty, but both frees at
  // the end run in every case.
  std::string failure;
  if (archive_write_header(disk, entry) != ARCHIVE_OK) failure = "header";
  HoleSkippingWriter writer(disk, blockSize);
  if (failure.empty()) failure = feedInPieces(writer, content, pieces);
  // The entry is finished only after the hole-skipping writer has finished, since that writer
  // still works on the same disk handle.
  if (failure.empty() && archive_write_finish_entry(disk) != ARCHIVE_OK) failure = "finish entry";
  archive_entry_free(entry);
  archive_write_free(disk);
  return failure;
}

// The same straight to a file descriptor, as unpacking writes a regular file.
std::string writeInPiecesToDescriptor(const std::string& path, const std::string& content,
                                      const std::vector<std::size_t>& pieces,
                                      std::size_t blockSize) {
  // O_EXCL makes this fail if the path exists, so the caller must give a fresh name each time.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "open";
  HoleSkippingWriter writer(fd, blockSize);
  std::string failure = feedInPieces(writer, content, pieces);
  // Some file systems report a write error only at close, so its result counts too, but it does
  // not replace an earlier failure.
  if (close(fd) != 0 && failure.empty()) failure = "close";
  return failure;
}

// The limits follow from 4096-byte blocks. In data_between_holes the three texts fall in blocks 0,
// 768 and 1535, hence three blocks. The dense file of 1 MiB and 17 bytes needs 257 blocks and is
// allowed 258.
TEST_F(Unpack, RunsOfZeroBlocksBecomeHolesAndTheBytesStayTheSame) {
  if (!keepsHoles(dir.path())) GTEST_SKIP() << "this file system keeps no holes";
  constexpr std::size_t kBlock = 4096;
  const struct {
    const char* name;
    std::string content;
    std::uint64_t mostAllocated;  // bytes on disk at most
  } contents[] = {
      {"all_zero", std::string(8 << 20, '\0'), 0},
      {"data_between_holes",
       pattern(6 << 20, {{0, "head"}, {(3 << 20) + 1000, "middle"}, {(6 << 20) - 4, "tail"}}),
       3 * kBlock},
      {"trailing_hole", pattern(5 << 20, {{10, "only at the start"}}), kBlock},
      {"short_zero_file", std::string(100, '\0'), kBlock},
      {"dense", test::randomBytes((1 << 20) + 17, 3), (1 << 20) + 2 * kBlock},
  };
  // The sizes cover pieces that cross block borders at odd places, pieces of exactly one block,
  // and one piece spanning many blocks. Where the pieces are cut must change neither the bytes nor
  // the room taken.
  const std::vector<std::vector<std::size_t>> pieceSizes = {
      {65536}, {1, 7, 4095, 4097, 12288, 100000}, {kBlock}, {3 << 20}};
  int n = 0;
  for (bool descriptor : {false, true}) {
    for (const auto& c : contents) {
      for (const auto& pieces : pieceSizes) {
        SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(pieces.front()) +
                     (descriptor ? " to a descriptor" : " through a disk writer"));
        const std::string path = dir / ("sparse-" + std::to_string(++n));
        ASSERT_EQ(descriptor ? writeInPiecesToDescriptor(path, c.content, pieces, kBlock)
                             : writeInPieces(path, c.content, pieces, kBlock),
                  "");
        std::string back;
        ASSERT_TRUE(fs::readWholeFile(path, back));
        EXPECT_TRUE(back == c.content) << "content differs";
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, c.mostAllocated);
        unlink(path.c_str());
      }
    }
  }
}

TEST_F(Unpack, ASparseFileComesBackSparseFromAnArchive) {
  if (!keepsHoles(dir.path())) GTEST_SKIP() << "this file system keeps no holes";
  const std::string content = pattern(16 << 20, {{5 << 20, "data in the middle"}});
  ASSERT_TRUE(test::writeZip(zip(), {{"sparse.img", 'f', content}}));
  ASSERT_EQ(extract(), ZipExtractor::Result::Ok);
  std::string back;
  ASSERT_TRUE(fs::readWholeFile(target() + "/sparse.img", back));
  EXPECT_TRUE(back == content);
  struct stat status {};
  ASSERT_EQ(stat((target() + "/sparse.img").c_str(), &status), 0);
  // The text lies within a single 4096-byte block of the 16 MiB, so 64 KiB is ample if the zeros
  // became holes and far too little if they were written.
  EXPECT_LE(status.st_blocks * 512, 64 * 1024);
}

// Runs body in a child process and returns how far its peak memory rose, in MiB.
int peakRiseInChild(const std::function<void()>& body) {
  // ru_maxrss is a peak that does not fall again, so in the test process itself memory used by
  // earlier tests could hide a rise. A child also keeps what body does to memory out of the
  // parent.
  pid_t pid = fork();
  if (pid == 0) {
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_SELF, &before);
    body();
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB on Linux, so a rise of 40960 is returned as 40. An exit status holds
    // only 0 to 255; the cap at 250 keeps large rises from wrapping to small ones and leaves 254
    // and 255 free as signals of their own.
    _exit(static_cast<int>(std::min<long>((after.ru_maxrss - before.ru_maxrss) / 1024, 250)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally gives 255, which fails the caller's limit as a huge rise
  // would.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_F(Unpack, AForeignFileIsRefusedWithoutReadingItIntoMemory) {
  const struct {
    const char* name;
    std::string head;
  } foreign[] = {{"zeros", ""}, {"end_record_at_the_start", std::string("PK\x05\x06", 4)}};
  for (const auto& f : foreign) {
    SCOPED_TRACE(f.name);
    const std::string path = dir / "foreign.bin";
    unlink(path.c_str());
    test::writeFile(path, f.head);
    ASSERT_EQ(truncate(path.c_str(), 256 << 20), 0);  // a hole: costs no disk
    int rise = peakRiseInChild([&] {
      stdfs::create_directories(target());
      bool refused = ZipExtractor::extract(path, target(), {}) == ZipExtractor::Result::CannotOpen;
      // A failed expectation in the child would not reach the parent's results, so the exit status
      // carries it: 254 cannot be a measured rise, as those stop at 250.
      if (!refused) _exit(254);
    });
    EXPECT_NE(rise, 254) << "the foreign file was not refused";
    EXPECT_LT(rise, 32) << "MiB more memory to refuse a 256 MiB file";
  }
}

// Empty files add no bytes, so only counting entries can move the progress. 3000 entries are about
// 30 to a percent, enough to show nearly every value; the set keeps each one once.
TEST_F(Unpack, ManyEmptyFilesMoveTheBar) {
  std::vector<test::ZipItem> items;
  for (int i = 0; i < 3000; ++i) items.push_back({"空/" + std::to_string(i), 'f', ""});
  ASSERT_TRUE(test::writeZip(zip(), items));
  std::set<int> percents;
  ASSERT_EQ(extract({[&](int p) { percents.insert(p); }, {}}), ZipExtractor::Result::Ok);
  EXPECT_GE(percents.size(), 90u) << "the bar stood still while files were made";
  EXPECT_EQ(*percents.rbegin(), 100);
}

// Small files are made while the next entries are read, yet an unpacking that fails tells the
// failure of the first entry that failed in the archive's order, and nothing is made in the target
// once it has returned.
TEST_F(Unpack, TheFirstEntryToFailIsTheOneToldAndNothingIsMadeAfterwards) {
  using Result = ZipExtractor::Result;
  const struct {
    const char* name;
    int taken;    // a file whose name stands in the target already: it cannot be made
    int damaged;  // a file whose data fails its checksum
    Result expected;
  } cases[] = {
      {"a name taken, then damage", 40, 300, Result::CannotWrite},
      {"damage, then a name taken", 300, 40, Result::Damaged},
      {"only a name taken, near the end", 598, -1, Result::CannotWrite},
      {"only damage", -1, 300, Result::Damaged},
  };
  // Spreads the files over six folders by hundreds: 40 gives d0/f40 and 300 gives d3/f300.
  auto nameOf = [](int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::ZipItem> items;
    for (int i = 0; i < 600; ++i) {
      items.push_back({nameOf(i), 'f', "data of " + std::to_string(i) + std::string(3000, 'x')});
    }
    ASSERT_TRUE(test::writeZip(zip(), items, true));
    if (c.damaged >= 0) {
      std::string bytes;
      ASSERT_TRUE(fs::readWholeFile(zip(), bytes));
      // The closing x keeps the number whole: "data of 40x" does not match entry 400. Finding the
      // text in the raw archive relies on the entries being stored uncompressed.
      const auto at = bytes.find("data of " + std::to_string(c.damaged) + "x");
      ASSERT_NE(at, std::string::npos);
      // One letter changes and the length does not, so every offset in the archive still holds and
      // only this entry's checksum fails.
      bytes[at] = 'D';
      test::writeFile(zip(), bytes);
    }
    stdfs::remove_all(target());
    if (c.taken >= 0) {
      stdfs::create_directories(target() + "/d" + std::to_string(c.taken / 100));
      test::writeFile(target() + "/" + nameOf(c.taken), "someone else's");
    }
    EXPECT_EQ(extract(), c.expected);
    const auto made = test::snapshotTree(target());
    // A thread still making files after the return would get time to do so here, and the second
    // snapshot would then differ from the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::snapshotTree(target()), made) << "made after the unpacking returned";
  }
}

}  // namespace
}  // namespace qelvarin
