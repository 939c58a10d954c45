// The packer against a folder that changes under it: whatever is swapped in, nothing outside the
// folder is read, the pack fails naming the entry, and no archive is left.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "archive/ZipPacker.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Chooses how the test gets control in the middle of a pack: AfterListing comes through the file
// system step hook, WhileReading through the progress callback. Swapping an entry needs the first,
// so that the packer already holds a listing of the old one.
enum class Moment {
  AfterListing,  // once the folder is listed, as the archive is created
  WhileReading,  // in the middle of reading big.bin
};

// One change made during a pack. The suite's generator turns name into part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct Race {
  const char* name;
  Moment moment;
  // Changes the folder src; outside is a directory beside it.
  std::function<void(const std::string& src, const std::string& outside)> change;
  std::string entry;  // the entry the failure names
};

// GoogleTest prints the parameter of a failing case with this; otherwise it would dump the bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const Race& r) {
  return out << r.name;
}

// Puts a new file under name by a rename, so that it is sure to be another inode.
void replaceWithNewFile(const std::string& path, const std::string& bytes) {
  // Both files exist at once before the rename, so they cannot share an inode number. Removing the
  // old file first could let the new one get the same number.
  test::writeFile(path + ".new", bytes);
  stdfs::rename(path + ".new", path);
}

class PackerWalk : public ::testing::TestWithParam<Race> {
 protected:
  // The AfterListing cases install a hook that refers to locals of the test body, so the reset
  // belongs here, where it runs after a test that stopped early as well.
  ~PackerWalk() override { fs::resetStepsForTesting(); }
  test::TempDir dir;
};

TEST_P(PackerWalk, AnEntryChangedUnderThePackerFailsThePackAndNothingOutsideIsRead) {
  const Race& race = GetParam();
  const std::string src = dir / "src";
  const std::string outside = dir / "outside";
  stdfs::create_directories(src + "/docs");
  stdfs::create_directories(outside);
  test::writeFile(src + "/a.txt", "inside a");
  // The other files hold 19 bytes together, so progress counted by bytes moves almost entirely
  // while this one is read.
  test::writeFile(src + "/big.bin", test::randomBytes(1 << 20, 9));
  test::writeFile(src + "/docs/note.txt", "inside note");
  symlink("note.txt", (src + "/docs/link").c_str());
  // Has the same name as docs/note.txt, so once docs is a link to outside, opening
  // src/docs/note.txt by its path would succeed and give these bytes.
  test::writeFile(outside + "/note.txt", "OUTSIDE SECRET");
  test::writeFile(outside + "/secret", "OUTSIDE SECRET");
  const auto outsideBefore = test::snapshotTree(outside);
  const std::string archive = dir / "src压";

  bool changed = false;
  // The hook and the callback may fire many times in a pack, but a change is written to be applied
  // once: a second rename of docs would act on its replacement.
  auto changeOnce = [&] {
    if (changed) return;
    changed = true;
    race.change(src, outside);
  };
  if (race.moment == Moment::AfterListing) {
    fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
      if (action == "create" && path == archive) changeOnce();
    });
  }
  // At percent 0 nothing need have been read yet, so the change waits for a higher value.
  ZipCallbacks callbacks{[&](int percent) {
                           if (race.moment == Moment::WhileReading && percent > 0) changeOnce();
                         },
                         {}};
  ZipPacker::Failure failure;
  EXPECT_EQ(ZipPacker::pack(src, archive, callbacks, &failure), ZipPacker::Result::Changed);
  // Tells a change that was never made from one the packer missed; in either case pack would not
  // return Changed.
  EXPECT_TRUE(changed);
  EXPECT_EQ(failure.result, ZipPacker::Result::Changed);
  EXPECT_EQ(failure.entry, race.entry);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(test::snapshotTree(outside), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Races, PackerWalk,
    ::testing::Values(Race{"directory_swapped_for_a_link_out", Moment::AfterListing,
                           [](const std::string& src, const std::string& outside) {
                             // Moving docs aside keeps its inode in use, so whatever takes its
                             // place has another. The failure is expected to name docs itself, not
                             // the note below it.
                             stdfs::rename(src + "/docs", src + "/moved");
                             stdfs::create_directory_symlink(outside, src + "/docs");
                           },
                           "docs"},
                      Race{"directory_swapped_for_another", Moment::AfterListing,
                           [](const std::string& src, const std::string&) {
                             stdfs::rename(src + "/docs", src + "/moved");
                             stdfs::create_directory(src + "/docs");
                             // The file name matches the old one, so comparing names alone would
                             // find no difference.
                             test::writeFile(src + "/docs/note.txt", "another note");
                           },
                           "docs"},
                      Race{"file_swapped_for_a_link_out", Moment::AfterListing,
                           [](const std::string& src, const std::string& outside) {
                             stdfs::remove(src + "/a.txt");
                             // A reader that followed the link would get 14 bytes from outside in
                             // place of the 8 of "inside a".
                             stdfs::create_symlink(outside + "/secret", src + "/a.txt");
                           },
                           "a.txt"},
                      Race{"file_swapped_for_another", Moment::AfterListing,
                           [](const std::string& src, const std::string&) {
                             replaceWithNewFile(src + "/a.txt", "another a");
                           },
                           "a.txt"},
                      Race{"file_swapped_for_a_pipe", Moment::AfterListing,
                           [](const std::string& src, const std::string&) {
                             stdfs::remove(src + "/a.txt");
                             // A plain open of a pipe for reading waits for a writer, and none
                             // comes here, so a packer that did that would hang instead of
                             // failing.
                             mkfifo((src + "/a.txt").c_str(), 0600);
                           },
                           "a.txt"},
                      Race{"file_swapped_for_a_directory", Moment::AfterListing,
                           [](const std::string& src, const std::string&) {
                             stdfs::remove(src + "/a.txt");
                             // A directory can be opened for reading without an error; it is the
                             // read that fails, so success of the open proves nothing about the
                             // kind.
                             stdfs::create_directory(src + "/a.txt");
                           },
                           "a.txt"},
                      Race{"file_removed", Moment::AfterListing,
                           [](const std::string& src, const std::string&) {
                             stdfs::remove(src + "/a.txt");
                           },
                           "a.txt"},
                      Race{"link_swapped_for_a_file", Moment::AfterListing,
                           [](const std::string& src, const std::string&) {
                             replaceWithNewFile(src + "/docs/link", "a file now");
                           },
                           "docs/link"},
                      Race{"file_grows_while_read", Moment::WhileReading,
                           [](const std::string& src, const std::string&) {
                             // The file grows from 1048576 to 1048580 bytes. Reading just the
                             // listed size would succeed and miss the change.
                             std::ofstream(src + "/big.bin", std::ios::app) << "more";
                           },
                           "big.bin"},
                      Race{"file_shrinks_while_read", Moment::WhileReading,
                           [](const std::string& src, const std::string&) {
                             // Reading past the new end gives an end of file, not an error, so the
                             // shortfall has to be noticed by counting.
                             stdfs::resize_file(src + "/big.bin", 100 * 1024);
                           },
                           "big.bin"},
                      Race{"file_rewritten_in_place_while_read", Moment::WhileReading,
                           [](const std::string& src, const std::string&) {
                             int fd = open((src + "/big.bin").c_str(), O_WRONLY | O_CLOEXEC);
                             // Seven bytes at the start are overwritten, so the inode and the size
                             // stay the same and neither can reveal the change.
                             ASSERT_EQ(pwrite(fd, "changed", 7, 0), 7);
                             // The modification time is set to a fixed value because the write
                             // alone might leave the same time on a file system with coarse
                             // clocks. UTIME_OMIT leaves the access time as it is.
                             const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
                             futimens(fd, times);
                             close(fd);
                           },
                           "big.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Packs as an ordinary user: as the user nobody in a child when the test runs as root, whom
// permission bits do not stop.
ZipPacker::Failure packAsOrdinaryUser(const std::string& src, const std::string& archive) {
  ZipPacker::Failure failure;
  if (geteuid() != 0) {
    ZipPacker::pack(src, archive, {}, &failure);
    return failure;
  }
  const passwd* nobody = getpwnam("nobody");
  uid_t uid = nobody ? nobody->pw_uid : 65534;
  gid_t gid = nobody ? nobody->pw_gid : 65534;
  // The child's Failure lives in its own memory after the fork, so the result travels back through
  // this pipe as text.
  int results[2];
  EXPECT_EQ(pipe(results), 0);
  pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    // The order matters: groups and group ids go first, because a process that has given up root's
    // user id may no longer change them.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(2);
    }
    ZipPacker::pack(src, archive, {}, &failure);
    // The entry comes last because it may contain spaces, while the two numbers cannot.
    std::string report = std::to_string(static_cast<int>(failure.result)) + " " +
                         std::to_string(failure.error) + " " + failure.entry;
    _exit(write(results[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
              ? 0
              : 3);
  }
  // The parent must close its own copy of the writing end, or the read loop below would never see
  // the end of the data.
  close(results[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(results[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not pack as nobody";
  std::size_t first = report.find(' ');
  std::size_t second = report.find(' ', first + 1);
  // An incomplete report returns the untouched failure instead of letting stoi throw. In a report
  // such as "4 13 docs/closed" the spaces are at 1 and 4, so the error is the two characters from
  // 2 and the entry starts at 5.
  if (second == std::string::npos) return failure;
  failure.result = static_cast<ZipPacker::Result>(std::stoi(report.substr(0, first)));
  failure.error = std::stoi(report.substr(first + 1, second - first - 1));
  failure.entry = report.substr(second + 1);
  return failure;
}

// What the user cannot read is named, with the system's reason, and no archive is left.
TEST(PackerAccess, AnUnreadableEntryIsNamedWithItsReason) {
  const struct {
    const char* entry;
    bool directory;
    ZipPacker::Result result;
  } cases[] = {{"docs/locked.txt", false, ZipPacker::Result::CannotRead},
               {"docs/closed", true, ZipPacker::Result::CannotList}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    test::TempDir dir;
    chmod(dir.path().c_str(), 0777);  // the archive is made by whoever packs
    const std::string src = dir / "src";
    stdfs::create_directories(src + "/docs");
    test::writeFile(src + "/docs/readable.txt", "fine");
    const std::string entry = src + "/" + c.entry;
    if (c.directory) {
      stdfs::create_directory(entry);
    } else {
      test::writeFile(entry, "nobody reads this");
    }
    // Access is taken away last, once the entry has its content; an ordinary user could not open
    // it for writing afterwards.
    chmod(entry.c_str(), 0);
    const std::string archive = dir / "src压";
    ZipPacker::Failure failure = packAsOrdinaryUser(src, archive);
    EXPECT_EQ(failure.result, c.result);
    EXPECT_EQ(failure.entry, c.entry);
    EXPECT_EQ(failure.error, EACCES);
    EXPECT_FALSE(fs::exists(archive));
  }
}

}  // namespace
}  // namespace qelvarin
