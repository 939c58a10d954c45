// Another local user reads nothing of a folder while it is locked and unlocked: at every step of
// both operations, the user nobody tries to open every file and directory they made beside it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "OperationFixture.h"
#include "platform/GuardedRemoval.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

struct Nobody {
  uid_t uid = 65534;
  gid_t gid = 65534;
  Nobody() {
    if (const passwd* entry = getpwnam("nobody")) {
      uid = entry->pw_uid;
      gid = entry->pw_gid;
    }
  }
};

// The paths that the user nobody can open (a file to read, a directory to list), tried in a child
// process that has become nobody. Only system calls run in the child.
std::vector<std::string> openableByNobody(const std::vector<std::string>& paths) {
  static const Nobody nobody;
  int results[2];
  if (pipe2(results, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(nobody.gid, nobody.gid, nobody.gid) != 0 ||
        setresuid(nobody.uid, nobody.uid, nobody.uid) != 0) {
      _exit(2);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      int fd = open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      close(fd);
      if (write(results[1], &i, sizeof i) != sizeof i) _exit(3);
    }
    _exit(0);
  }
  close(results[1]);
  std::vector<std::string> opened;
  std::size_t index = 0;
  while (read(results[0], &index, sizeof index) == sizeof index) opened.push_back(paths[index]);
  close(results[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe could not become nobody";
  return opened;
}

struct Exposure {
  const char* name;
  unsigned folderMode;
  unsigned fileMode;
  bool listed;  // unlock from the list rather than from the file dialog
};

std::ostream& operator<<(std::ostream& out, const Exposure& c) {
  return out << c.name;
}

class Privacy : public ::testing::TestWithParam<Exposure>, public test::OperationFixture {
 protected:
  // Everything under `data` that the probe must not open, with the names seen at this step.
  std::vector<std::string> madeBeside(const std::string& folder, bool folderIsPrivate) {
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = stdfs::recursive_directory_iterator(data, error);
         !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
      const std::string path = it->path().string();
      const bool top = it.depth() == 0;
      // The emptied folder itself, taken out of the way for its removal, is the user's own.
      const bool folderAside =
          fs::GuardedRemoval::isAsideName(it->path().filename().string(), fs::baseName(folder));
      if (top && (path == canary_ || ((path == folder || folderAside) && !folderIsPrivate))) {
        it.disable_recursion_pending();
        continue;
      }
      if (top) seen_.insert(path.substr(folder.size()));
      // A link is not what it names: what it names is probed where it lies.
      if (it->is_symlink(error)) continue;
      paths.push_back(path);
    }
    return paths;
  }

  void probeAtEveryStep(const std::string& folder, bool folderIsPrivate) {
    fs::setStepHookForTesting([=, this](std::int64_t, std::string_view action, const std::string&) {
      ++probes_;
      for (const auto& path : openableByNobody(madeBeside(folder, folderIsPrivate))) {
        ADD_FAILURE() << "readable by another user at a " << action << " step: " << path;
      }
    });
  }

  std::string canary_;
  std::set<std::string> seen_;
  int probes_ = 0;
};

TEST_P(Privacy, NothingMadeBesideTheFolderIsEverReadableByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try the files as another user (nobody)";
  const Exposure& c = GetParam();
  // The way down to the folder is open to everyone, as a home directory often is.
  chmod(dir.path().c_str(), 0755);
  chmod(data.c_str(), 0755);
  canary_ = data + "/canary";
  test::writeFile(canary_, "anyone may read this");
  chmod(canary_.c_str(), 0644);
  ASSERT_EQ(openableByNobody({canary_}), std::vector<std::string>{canary_})
      << "the probe cannot see into the test's directory, so it would prove nothing";

  const std::string folder = data + "/私人 文件夹";
  stdfs::create_directories(folder + "/子目录");
  test::writeFile(folder + "/报表.txt", test::textBytes(200 * 1024));
  test::writeFile(folder + "/子目录/random.bin", test::randomBytes(300 * 1024, 5));
  test::writeFile(folder + "/空文件", "");
  symlink("报表.txt", (folder + "/链接").c_str());
  for (const char* file : {"/报表.txt", "/子目录/random.bin", "/空文件"}) {
    chmod((folder + file).c_str(), c.fileMode);
  }
  chmod((folder + "/子目录").c_str(), c.folderMode);
  chmod(folder.c_str(), c.folderMode);
  const bool folderIsPrivate = (c.folderMode & 0077) == 0;

  probeAtEveryStep(folder, folderIsPrivate);
  lock(folder);
  const int lockProbes = probes_;
  ASSERT_TRUE(stdfs::exists(folder + ".lcw")) << ::testing::PrintToString(window.messages.texts());
  struct stat container {};
  ASSERT_EQ(stat((folder + ".lcw").c_str(), &container), 0);
  EXPECT_EQ(container.st_mode & 07777, 0400u) << "the container is private and read-only";

  if (c.listed) {
    unlockListed(1);
  } else {
    window.messages.answers.push_back(MessageAnswer::No);
    unlockChosen(folder + ".lcw");
  }
  fs::resetStepsForTesting();
  EXPECT_TRUE(stdfs::is_directory(folder)) << ::testing::PrintToString(window.messages.texts());
  EXPECT_FALSE(stdfs::exists(folder + ".lcw"));

  // The probe looked at what was made while it stood there; the plain archives never had a name.
  EXPECT_GT(lockProbes, 10);
  EXPECT_GT(probes_ - lockProbes, 10);
  EXPECT_EQ(seen_.count("压密"), 1u);
  for (const char* name : {"压", "原", ".lcw密"}) EXPECT_EQ(seen_.count(name), 0u) << name;
  if (!c.listed) {
    EXPECT_EQ(seen_.count(".lcw8"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Privacy,
    ::testing::Values(Exposure{"shared_folder", 0755, 0644, false},
                      Exposure{"shared_folder_from_the_list", 0755, 0644, true},
                      Exposure{"private_folder", 0700, 0600, false},
                      Exposure{"private_folder_from_the_list", 0700, 0600, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarin
