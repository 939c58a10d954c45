// Lock and unlock on a file system that fills up, turns read-only half-way or refuses changes
// (chattr +i): every time a clear message, the folder's data intact somewhere, and no half-written
// file under a final name.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Recovery.h"
#include "TmpfsMount.h"
#include "archive/ZipPacker.h"
#include "archive/ZipStager.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "unit/operations/OperationFixture.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kRoomyBytes = 64ull << 20;
constexpr std::uint64_t kLeftWhenFilled = 256 * 1024;

enum class Op { Lock, Unlock };
enum class Fault {
  Room,             // the file system has only so much room beyond what the start needs
  FillAt,           // something else fills it at a step
  ReadOnlyAt,       // it is remounted read-only at a step
  ImmutableParent,  // the directory that holds the folder or container refuses every change
  ImmutableInside,  // one directory inside the folder refuses every change
  // The directory that holds the folder starts refusing every change at a step. (A file system
  // cannot be remounted read-only while the program holds a file open for writing there.)
  ImmutableParentAt,
};

struct Names {
  std::string folder, programDirectory;
};

struct Case {
  const char* label;
  Op op;
  Fault fault;
  double roomInArchives = 0;  // Room: free space in sizes of the folder's ZIP, plus roomBytes
  std::uint64_t roomBytes = 0;
  const char* action = "";        // FillAt, ReadOnlyAt: at the first step of this action
  const char* pathEnd = "";       // on a path in the file system ending with this
  std::vector<std::string> left;  // what the directory holds afterwards, as suffixes of the folder
  std::vector<std::string> (*messages)(const Names&);
  bool folderMayBePartial = false;  // the folder was being removed when the change was refused
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.label;
}

const std::string kCannotCreate = "创建加密文件失败！";
// A message of this beginning: the sizes in it depend on the file system.
const std::string kNoRoomToLock = "磁盘空间不足：加密此文件夹需要 …";

// The messages shown, with an expected one ending in "…" standing for any message it begins.
void expectMessages(const std::vector<std::string>& shown,
                    const std::vector<std::string>& expected) {
  const std::string any = "…";
  ASSERT_EQ(shown.size(), expected.size()) << ::testing::PrintToString(shown);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string& want = expected[i];
    if (want.size() >= any.size() && want.compare(want.size() - any.size(), any.size(), any) == 0) {
      EXPECT_EQ(shown[i].substr(0, want.size() - any.size()),
                want.substr(0, want.size() - any.size()));
    } else {
      EXPECT_EQ(shown[i], want);
    }
  }
}

const Case kCases[] = {
    // Refused before anything is written: the archive and the container would not both fit.
    {"lock_no_room_for_the_archive",
     Op::Lock,
     Fault::Room,
     0.5,
     0,
     "",
     "",
     {""},
     [](const Names&) { return std::vector<std::string>{kNoRoomToLock}; }},
    // The folder is packed and sealed in one pass: the disk that fills as it begins (when the
    // working file the first bytes wait in is made) fails the writes while the folder is packed.
    {"lock_disk_fills_while_packing",
     Op::Lock,
     Fault::FillAt,
     0,
     0,
     "create",
     "(unnamed)",
     {""},
     [](const Names& n) {
       return std::vector<std::string>{texts::diskFullWhilePacking(n.folder)};
     }},
    // The container is complete under its name; the folder, emptied, cannot go, and says so.
    {"lock_parent_refuses_changes_before_the_folder_is_removed",
     Op::Lock,
     Fault::ImmutableParentAt,
     0,
     0,
     "unlink",
     "",
     {"", ".lcw"},
     [](const Names& n) {
       return std::vector<std::string>{texts::lockSucceeded(n.folder),
                                       texts::folderNotRemoved(n.folder),
                                       n.programDirectory + "/已加密库不存在"};
     },
     true},
    {"lock_parent_refuses_changes_before_sealing",
     Op::Lock,
     Fault::ImmutableParentAt,
     0,
     0,
     "create",
     "压密",
     {""},
     [](const Names&) { return std::vector<std::string>{kCannotCreate}; }},
    {"lock_parent_refuses_changes_before_the_final_rename",
     Op::Lock,
     Fault::ImmutableParentAt,
     0,
     0,
     "rename",
     "",
     {"", "压密"},
     [](const Names& n) {
       return std::vector<std::string>{
           texts::containerNotRenamed(n.folder + "压密", n.folder + ".lcw", n.folder)};
     }},
    {"lock_immutable_parent",
     Op::Lock,
     Fault::ImmutableParent,
     0,
     0,
     "",
     "",
     {""},
     [](const Names&) { return std::vector<std::string>{kCannotCreate}; }},
    {"lock_immutable_directory_inside_the_folder",
     Op::Lock,
     Fault::ImmutableInside,
     0,
     0,
     "",
     "",
     {"", ".lcw"},
     [](const Names& n) {
       return std::vector<std::string>{texts::lockSucceeded(n.folder),
                                       texts::folderNotRemoved(n.folder),
                                       n.programDirectory + "/已加密库不存在"};
     },
     true},
    // Refused once the archive's length is known, before its first byte is written, with the
    // figure check gives.
    {"unlock_no_room_for_the_unsealed_archive",
     Op::Unlock,
     Fault::Room,
     0.5,
     0,
     "",
     "",
     {".lcw"},
     [](const Names&) { return std::vector<std::string>{"磁盘空间不足：解密出的文件夹需要 …"}; }},
    // Refused from the sizes the archive declares, before any file gets its name. The files
    // unsealed straight into files of their own need no more room, but the text file inflates to
    // more than is left beside the archive, and so does the rest of the folder.
    {"unlock_no_room_for_the_restored_folder",
     Op::Unlock,
     Fault::Room,
     1.0,
     32 * 1024,
     "",
     "",
     {".lcw"},
     [](const Names&) { return std::vector<std::string>{"磁盘空间不足：解密出的文件夹需要 …"}; }},
    // Staged files are only named: room for the archive and a little more is enough.
    {"unlock_room_enough_when_staged_files_are_named",
     Op::Unlock,
     Fault::Room,
     1.0,
     1024 * 1024,
     "",
     "",
     {""},
     [](const Names& n) {
       return std::vector<std::string>{texts::unlockSucceeded(n.folder + ".lcw")};
     }},
    // The files are written as the archive is unsealed: a disk that fills then fails the
    // unsealing, and the folder's directory goes with what was written into it.
    {"unlock_disk_fills_while_unsealing_into_the_files",
     Op::Unlock,
     Fault::FillAt,
     0,
     0,
     "mkdir",
     ".lcw8",
     {".lcw"},
     [](const Names&) { return std::vector<std::string>{"写到文件失败！"}; }},
    {"unlock_parent_refuses_changes_before_unpacking",
     Op::Unlock,
     Fault::ImmutableParentAt,
     0,
     0,
     "mkdir",
     "",
     {".lcw"},
     [](const Names& n) {
       return std::vector<std::string>{
           texts::unpackNotWritable(n.folder.substr(0, n.folder.rfind('/')))};
     }},
    {"unlock_read_only_before_the_rename",
     Op::Unlock,
     Fault::ReadOnlyAt,
     0,
     0,
     "rename",
     "",
     {".lcw", ".lcw8"},
     [](const Names& n) {
       return std::vector<std::string>{
           texts::restoredNotRenamed(n.folder, n.folder + ".lcw8", n.folder + ".lcw")};
     }},
    {"unlock_parent_refuses_changes_before_the_rename",
     Op::Unlock,
     Fault::ImmutableParentAt,
     0,
     0,
     "rename",
     "",
     {".lcw", ".lcw8"},
     [](const Names& n) {
       return std::vector<std::string>{
           texts::restoredNotRenamed(n.folder, n.folder + ".lcw8", n.folder + ".lcw")};
     }},
    {"unlock_immutable_parent",
     Op::Unlock,
     Fault::ImmutableParent,
     0,
     0,
     "",
     "",
     {".lcw"},
     [](const Names&) { return std::vector<std::string>{"写到文件失败！"}; }},
};

class FullDisk : public ::testing::TestWithParam<Case>, public OperationFixture {
 protected:
  FullDisk() : disk_(data) {}
  ~FullDisk() override {
    fs::resetStepsForTesting();
    if (!immutable_.empty()) TmpfsMount::setImmutable(immutable_, false);
  }

  void makeImmutable(const std::string& path) {
    if (!TmpfsMount::setImmutable(path, true)) {
      GTEST_SKIP() << "this file system does not support chattr +i (" << std::strerror(errno)
                   << ")";
    }
    immutable_ = path;
  }

  // At the first step of action on a path inside the file system that ends with pathEnd, run
  // change; once.
  template <typename Change>
  void atStep(const std::string& action, const std::string& pathEnd, Change change) {
    fs::setStepHookForTesting([=, this, done = false](std::int64_t, std::string_view stepAction,
                                                      const std::string& path) mutable {
      if (done || stepAction != action || path.rfind(data + "/", 0) != 0) return;
      if (path.size() < pathEnd.size() ||
          path.compare(path.size() - pathEnd.size(), pathEnd.size(), pathEnd) != 0) {
        return;
      }
      done = true;
      change();
    });
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& item : stdfs::directory_iterator(data)) {
      names.insert(item.path().filename().string());
    }
    return names;
  }

  TmpfsMount disk_;
  std::string immutable_;
};

TEST_P(FullDisk, DataSurvivesWithAClearMessageAndNoHalfWrittenFile) {
  const Case& c = GetParam();
  std::string reason = disk_.mount(kRoomyBytes);
  if (!reason.empty()) GTEST_SKIP() << reason << " (needs root); the fault seam tests cover this";

  const std::string folder = data + "/我的 文件夹";
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);
  const std::string scratch = dir / "scratch";
  stdfs::create_directories(scratch);
  ASSERT_EQ(ZipPacker::pack(folder, scratch + "/sample.zip", {}), ZipPacker::Result::Ok);
  const auto archiveBytes = static_cast<double>(stdfs::file_size(scratch + "/sample.zip"));
  stdfs::remove(scratch + "/sample.zip");
  if (c.op == Op::Unlock) {
    lock(folder);
    ASSERT_TRUE(stdfs::exists(folder + ".lcw"))
        << ::testing::PrintToString(window.messages.texts());
    clearWindow();
  }

  switch (c.fault) {
    case Fault::Room:
      ASSERT_TRUE(disk_.resize(disk_.usedBytes() +
                               static_cast<std::uint64_t>(archiveBytes * c.roomInArchives) +
                               c.roomBytes));
      break;
    case Fault::FillAt:
      atStep(c.action, c.pathEnd, [this] {
        int fd = open((data + "/填满").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        posix_fallocate(fd, 0, static_cast<off_t>(disk_.freeBytes() - kLeftWhenFilled));
        close(fd);
      });
      break;
    case Fault::ReadOnlyAt:
      atStep(c.action, c.pathEnd, [this] { ASSERT_TRUE(disk_.makeReadOnly()) << strerror(errno); });
      break;
    case Fault::ImmutableParent:
      makeImmutable(data);
      break;
    case Fault::ImmutableParentAt:
      // Whether the file system supports it at all is known before the run.
      makeImmutable(data);
      if (IsSkipped()) return;
      ASSERT_TRUE(TmpfsMount::setImmutable(data, false));
      atStep(c.action, c.pathEnd, [this] { ASSERT_TRUE(TmpfsMount::setImmutable(data, true)); });
      break;
    case Fault::ImmutableInside:
      makeImmutable(folder + "/资料");
      break;
  }
  if (IsSkipped()) return;

  if (c.op == Op::Lock) {
    lock(folder);
  } else {
    unlockChosen(folder + ".lcw");
  }
  fs::resetStepsForTesting();
  if (c.fault == Fault::FillAt) stdfs::remove(data + "/填满");

  expectMessages(window.messages.texts(), c.messages({folder, programDirectory}));
  if (c.op == Op::Lock && c.fault == Fault::Room && !window.messages.shown.empty()) {
    // The refusal names the file system that is short of room: the one mounted for this test.
    EXPECT_NE(window.messages.texts().front().find("而“" + data + "”只有 "), std::string::npos);
  }
  std::set<std::string> expected;
  for (const auto& suffix : c.left) expected.insert("我的 文件夹" + suffix);
  EXPECT_EQ(listing(), expected);

  Recovery recovery(original, "密码 pw", scratch);
  EXPECT_FALSE(recovery.sourcesIn(data).empty()) << "the folder is lost";
  if (stdfs::exists(folder + ".lcw")) {
    EXPECT_TRUE(recovery.holdsFolder(folder + ".lcw")) << "the container is incomplete";
  }
  if (stdfs::exists(folder) && !c.folderMayBePartial) {
    EXPECT_TRUE(recovery.holdsFolder(folder)) << "the folder is incomplete";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qelvarin::test
