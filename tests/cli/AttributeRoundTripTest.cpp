// Lock and unlock as an ordinary user, through the command line: ACLs, user.* attributes and modes
// come back as they were, and another user reads no more afterwards than before. The users are
// numeric ids made for the test alone (nothing is added to the machine); running as them needs
// root, which CI has.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "operations/OperationTexts.h"
#include "support/CliFixture.h"
#include "support/CliRun.h"
#include "support/KernelAcl.h"
#include "support/TempDir.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

constexpr uid_t kOwner = 64101;
constexpr uid_t kOther = 64102;
constexpr gid_t kOwnerGroup = 64101;
constexpr gid_t kOtherGroup = 64102;
constexpr gid_t kTeam = 64200;
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kAccess[] = "system.posix_acl_access";
constexpr char kDefault[] = "system.posix_acl_default";

// ACL tags as the kernel numbers them, for test::acl.
enum Tag : std::uint16_t {
  UserObj = 1,
  User = 2,
  GroupObj = 4,
  Group = 8,
  Mask = 0x10,
  Other = 0x20
};
using test::acl;

// What a user may do with a path, as the kernel answers that user: read 4, write 2, search 1.
int accessAs(uid_t uid, gid_t gid, const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(100);
    }
    int bits = (access(path.c_str(), R_OK) == 0 ? 4 : 0) |
               (access(path.c_str(), W_OK) == 0 ? 2 : 0) |
               (access(path.c_str(), X_OK) == 0 ? 1 : 0);
    _exit(bits);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

std::map<std::string, std::string> attributesOf(const std::string& path) {
  std::map<std::string, std::string> found;
  std::string names(65536, '\0');
  ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  for (std::size_t at = 0; length > 0 && at < static_cast<std::size_t>(length);) {
    std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value(65536, '\0');
    ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) found[name] = value.substr(0, static_cast<std::size_t>(got));
  }
  return found;
}

// Everything a row compares before and after: per path, the mode, the attributes, and what the
// other user may do.
struct Seen {
  unsigned mode;
  std::map<std::string, std::string> attributes;
  int otherMay;
  bool operator==(const Seen&) const = default;
};
using Tree = std::map<std::string, Seen>;

Tree look(const std::string& folder) {
  Tree tree;
  auto add = [&](const std::string& path, const std::string& relative) {
    struct stat status {};
    lstat(path.c_str(), &status);
    tree[relative] = {static_cast<unsigned>(status.st_mode & 07777), attributesOf(path),
                      S_ISLNK(status.st_mode) ? 0 : accessAs(kOther, kOtherGroup, path)};
  };
  add(folder, ".");
  for (const auto& item : stdfs::recursive_directory_iterator(folder)) {
    add(item.path().string(), item.path().lexically_relative(folder).string());
  }
  return tree;
}

class AttributeRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv (util-linux) here";
    root_ = std::make_unique<TempDir>();
    chmod(root_->path().c_str(), 0711);
    for (const auto& dir : {program(), home(), data()}) {
      stdfs::create_directories(dir);
      ASSERT_EQ(chown(dir.c_str(), kOwner, kOwnerGroup), 0);
    }
    chmod(data().c_str(), 0755);
    stdfs::copy_file(QELVARIN_CLI_TEST_BUILD, program() + "/qelvarin");
    ASSERT_EQ(chown((program() + "/qelvarin").c_str(), kOwner, kOwnerGroup), 0);
    // The folder is on a file system that keeps ACLs and user attributes, or the rows mean nothing.
    const std::string probe = data() + "/probe";
    stdfs::create_directories(probe);
    const bool keeps = lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 &&
                       lsetxattr(probe.c_str(), kAccess,
                                 acl({{UserObj, 7}, {GroupObj, 5}, {Other, 5}}).data(), 28, 0) == 0;
    stdfs::remove_all(probe);
    if (!keeps) GTEST_SKIP() << "the temporary directory keeps no ACLs or user attributes";
    previousMask_ = umask(022);
  }
  void TearDown() override {
    if (previousMask_ != static_cast<mode_t>(-1)) umask(previousMask_);
  }

  std::string program() const { return root_->path() + "/program"; }
  std::string home() const { return root_->path() + "/home"; }
  std::string data() const { return root_->path() + "/data"; }

  // Runs the command line as the owner, in the team group too, under umask 022.
  CliResult runAsOwner(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> full = {"--reuid=" + std::to_string(kOwner),
                                     "--regid=" + std::to_string(kOwnerGroup),
                                     "--groups=" + std::to_string(kTeam), program() + "/qelvarin"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    CliOptions options;
    options.withPasswordFd = true;
    options.passwordLine = std::string(kCliPassword) + "\n";
    options.environment = {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/.local/share",
                           "XDG_CONFIG_HOME=" + home() + "/.config"};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return runCli(kSetpriv, full, options);
  }

  // Gives everything below and at path to the owner (and the group), without following links.
  static void giveToOwner(const std::string& path, gid_t group) {
    ASSERT_EQ(lchown(path.c_str(), kOwner, group), 0);
    if (!stdfs::is_directory(stdfs::symlink_status(path))) return;
    for (const auto& item : stdfs::recursive_directory_iterator(path)) {
      ASSERT_EQ(lchown(item.path().c_str(), kOwner, group), 0);
    }
  }

  std::unique_ptr<TempDir> root_;
  mode_t previousMask_ = static_cast<mode_t>(-1);
};

void set(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << path << " " << name << ": " << std::strerror(errno);
}

void file(const std::string& path, unsigned mode, const std::string& content = "内容\n") {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void dir(const std::string& path, unsigned mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct Row {
  const char* name;
  gid_t group;
  // Makes the folder's content (modes and attributes come after the owner is set).
  std::function<void(const std::string&)> make;
  // What the other user may do in the row, before and after: a sanity check of the fixture.
  std::vector<std::pair<std::string, int>> otherMay;
};

const std::string kDenyOther =
    acl({{UserObj, 6}, {User, 0, kOther}, {GroupObj, 4}, {Mask, 4}, {Other, 4}});
const std::string kAllowOther =
    acl({{UserObj, 6}, {User, 4, kOther}, {GroupObj, 0}, {Mask, 4}, {Other, 0}});
const std::string kDenyOtherFolder =
    acl({{UserObj, 7}, {User, 0, kOther}, {GroupObj, 5}, {Mask, 5}, {Other, 5}});
const std::string kInheritToOther =
    acl({{UserObj, 7}, {User, 7, kOther}, {GroupObj, 5}, {Mask, 7}, {Other, 5}});

std::vector<Row> rows() {
  return {
      {"acl_on_the_folder",
       kOwnerGroup,
       [](const std::string& f) {
         dir(f, 0755);
         set(f, kAccess, kDenyOtherFolder);
         file(f + "/inside.txt", 0644);
       },
       {{".", 0}}},
      {"acl_deny_and_allow",
       kOwnerGroup,
       [](const std::string& f) {
         dir(f, 0755);
         file(f + "/notes.txt", 0644);
         set(f + "/notes.txt", kAccess, kDenyOther);
         file(f + "/shared.txt", 0600);
         set(f + "/shared.txt", kAccess, kAllowOther);
       },
       {{"notes.txt", 0}, {"shared.txt", 4}}},
      {"default_acl_on_directory",
       kOwnerGroup,
       [](const std::string& f) {
         dir(f, 0755);
         dir(f + "/inbox", 0755);
         set(f + "/inbox", kDefault, kInheritToOther);
         file(f + "/inbox/letter.txt", 0644);
       },
       {{"inbox/letter.txt", 4}}},
      {"user_attributes",
       kOwnerGroup,
       [](const std::string& f) {
         dir(f, 0755);
         set(f, "user.xdg.comment", "整个文件夹");
         file(f + "/photo.jpg", 0644, std::string(3 << 20, 'p'));  // staged on unlock
         set(f + "/photo.jpg", "user.xdg.tags", "家,2024");
         set(f + "/photo.jpg", "user.xdg.origin.url", "https://example.org/p.jpg");
         dir(f + "/album", 0750);
         set(f + "/album", "user.xdg.comment", std::string(3000, 'c'));
         stdfs::create_symlink("photo.jpg", f + "/link.jpg");
       },
       {{"photo.jpg", 4}}},
      {"team_folder_2770",
       kTeam,
       [](const std::string& f) {
         dir(f, 02770);
         file(f + "/plan.txt", 0660);
         dir(f + "/drafts", 0775);
         file(f + "/drafts/a.txt", 0664);
       },
       {{".", 0}}},
      {"private_folder_0700",
       kOwnerGroup,
       [](const std::string& f) {
         dir(f, 0700);
         file(f + "/open.txt", 0644);
       },
       {{".", 0}, {"open.txt", 0}}},
  };
}

TEST_F(AttributeRoundTrip, AttributesAndModesComeBackAndNobodyReadsMore) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string folder = data() + "/" + row.name;
    row.make(folder);
    // Ownership first: a chown clears the setgid bit, so the modes are set again after it.
    const Tree made = look(folder);
    giveToOwner(folder, row.group);
    for (const auto& [relative, seen] : made) {
      const std::string path = relative == "." ? folder : folder + "/" + relative;
      if (!stdfs::is_symlink(path)) chmod(path.c_str(), seen.mode);
    }
    const Tree before = look(folder);
    for (const auto& [relative, may] : row.otherMay) {
      EXPECT_EQ(before.at(relative).otherMay & 4, may & 4) << relative;
    }

    CliResult locked = runAsOwner({"lock", folder});
    ASSERT_EQ(locked.status, 0) << locked.err;
    ASSERT_FALSE(stdfs::exists(folder));
    CliResult unlocked = runAsOwner({"unlock", folder + ".lcw"});
    ASSERT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(unlocked.err.find("没有恢复"), std::string::npos) << unlocked.err;

    const Tree after = look(folder);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [relative, seen] : before) {
      SCOPED_TRACE(relative);
      auto found = after.find(relative);
      ASSERT_NE(found, after.end());
      EXPECT_EQ(found->second.mode, seen.mode) << std::oct << found->second.mode;
      EXPECT_EQ(found->second.attributes, seen.attributes);
      // Nobody else reads, writes or enters anything they could not before.
      EXPECT_EQ(found->second.otherMay & ~seen.otherMay, 0) << found->second.otherMay;
      EXPECT_EQ(found->second.otherMay, seen.otherMay);
    }
  }
}

// ACLs that let someone other than the unlocking user and their own group in come back exactly,
// and one notice after the success names each of them (access and default, denials too);
// contents marks every entry that carries an ACL.
TEST_F(AttributeRoundTrip, GrantsToOthersAreNamedAfterTheUnlockAndMarkedInContents) {
  const std::string folder = data() + "/共享";
  dir(folder, 0755);
  file(folder + "/shared.txt", 0600);
  set(folder + "/shared.txt", kAccess, kAllowOther);
  file(folder + "/notes.txt", 0644);
  set(folder + "/notes.txt", kAccess, kDenyOther);
  // The user's own entries and their own group are nobody else.
  file(folder + "/own.txt", 0640);
  set(folder + "/own.txt", kAccess,
      acl({{UserObj, 6},
           {User, 6, kOwner},
           {GroupObj, 4},
           {Group, 6, kOwnerGroup},
           {Mask, 6},
           {Other, 0}}));
  dir(folder + "/inbox", 0755);
  set(folder + "/inbox", kDefault, kInheritToOther);
  file(folder + "/plain.txt", 0644);
  giveToOwner(folder, kOwnerGroup);
  const Tree before = look(folder);

  CliResult locked = runAsOwner({"lock", folder});
  ASSERT_EQ(locked.status, 0) << locked.err;
  CliResult listing = runAsOwner({"contents", folder + ".lcw"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  for (const auto& [name, marked] :
       std::vector<std::pair<std::string, bool>>{{"shared.txt", true},
                                                 {"notes.txt", true},
                                                 {"own.txt", true},
                                                 {"inbox/", true},
                                                 {"plain.txt", false}}) {
    const auto line = listing.out.find(" " + name + "\n");
    ASSERT_NE(line, std::string::npos) << listing.out;
    const auto start = listing.out.rfind('\n', line) + 1;
    EXPECT_EQ(listing.out.compare(start + 6, 1, marked ? "+" : " "), 0)
        << listing.out.substr(start, line - start);
  }

  CliResult unlocked = runAsOwner({"unlock", folder + ".lcw"});
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(look(folder), before);
  // After the success, one line: every grant to the other user, and nothing of the user's own.
  const std::string intro = texts::grantsToOthersIntro(folder);
  const auto at = unlocked.err.find(intro);
  ASSERT_NE(at, std::string::npos) << unlocked.err;
  EXPECT_LT(unlocked.err.find(texts::unlockSucceeded(folder + ".lcw").substr(0, 30)), at);
  EXPECT_EQ(unlocked.err.find(intro, at + 1), std::string::npos);
  const std::string notice = unlocked.err.substr(at, unlocked.err.find('\n', at) - at);
  const std::string other = std::to_string(kOther);
  for (const std::string& named :
       {"“shared.txt”（用户 " + other + "：读）", "“notes.txt”（用户 " + other + "：没有权限）",
        "“inbox”（其中新建的项继承：用户 " + other + "：读、写、执行）"}) {
    EXPECT_NE(notice.find(named), std::string::npos) << named << "\n" << notice;
  }
  EXPECT_EQ(notice.find("own.txt"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("plain.txt"), std::string::npos) << notice;
}

// A file system that keeps no extended attributes at all (ramfs): the folder comes back, one
// message names what was lost, and what a lost ACL kept from others stays closed to them.
TEST_F(AttributeRoundTrip, ATargetWithoutAttributesGetsTheFolderBackAndNamesWhatWasLost) {
  const std::string folder = data() + "/标签";
  dir(folder, 0755);
  set(folder, kAccess, kDenyOtherFolder);
  file(folder + "/notes.txt", 0644);
  set(folder + "/notes.txt", kAccess, kDenyOther);
  file(folder + "/plain.txt", 0644);
  set(folder + "/plain.txt", "user.xdg.tags", "red");
  giveToOwner(folder, kOwnerGroup);
  chmod(folder.c_str(), 0755);
  CliResult locked = runAsOwner({"lock", folder});
  ASSERT_EQ(locked.status, 0) << locked.err;

  const std::string mountPoint = data() + "/ramfs";
  stdfs::create_directories(mountPoint);
  if (mount("ramfs", mountPoint.c_str(), "ramfs", 0, "mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a ramfs: " << std::strerror(errno);
  }
  std::unique_ptr<const char, std::function<void(const char*)>> unmount(
      mountPoint.c_str(), [](const char* at) { umount2(at, MNT_DETACH); });
  ASSERT_EQ(chown(mountPoint.c_str(), kOwner, kOwnerGroup), 0);
  const std::string moved = mountPoint + "/标签";
  stdfs::copy_file(folder + ".lcw", moved + ".lcw");
  ASSERT_EQ(chown((moved + ".lcw").c_str(), kOwner, kOwnerGroup), 0);

  // ramfs reports no room at all (and 0 bytes free); it has as much as memory allows.
  CliResult unlocked = runAsOwner({"unlock", moved + ".lcw"});
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_NE(
      unlocked.err.find(texts::attributesLost(
          moved, {{"notes.txt", "访问控制列表"}, {"plain.txt", "扩展属性"}, {"", "访问控制列表"}},
          true)),
      std::string::npos)
      << unlocked.err;
  std::string content;
  ASSERT_TRUE(stdfs::exists(moved + "/notes.txt"));
  // The ACL kept the other user out of a 0644 file: without it the file is the owner's alone.
  EXPECT_EQ(stdfs::status(moved + "/notes.txt").permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(accessAs(kOther, kOtherGroup, moved + "/notes.txt") & 4, 0);
  EXPECT_EQ(stdfs::status(moved + "/plain.txt").permissions() & stdfs::perms::others_read,
            stdfs::perms::others_read);
  // So is the folder, whose ACL kept the other user out.
  EXPECT_EQ(stdfs::status(moved).permissions(), stdfs::perms::owner_all);
  EXPECT_FALSE(stdfs::exists(moved + ".lcw"));
}

}  // namespace
}  // namespace qelvarin::test
