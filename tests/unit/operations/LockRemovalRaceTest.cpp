// Other programs go on writing while a lock removes the folder. An editor saves by writing a new
// version beside a file and renaming it over the name; a log or a database writes through a
// descriptor it keeps open. Whatever they do, no version they left is lost: each one is in the
// folder afterwards (the container holds the folder as it was packed), and the message names it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

constexpr int kDirectories = 4;

std::string bytesOf(const std::string& path) {
  std::string bytes;
  fs::readWholeFile(path, bytes);
  return bytes;
}

// Every regular file below root: its path relative to root and its bytes.
std::map<std::string, std::string> filesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!stdfs::exists(root)) return files;
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files[item.path().lexically_relative(root).string()] = bytesOf(item.path().string());
    }
  }
  return files;
}

// How many entries the message of a lock that left changes names.
std::size_t namedIn(const std::string& message, const std::string& folder,
                    const std::string& container) {
  const std::string intro = texts::changesLeftIntro(folder, container);
  if (message.rfind(intro, 0) != 0) return 0;
  const auto more = message.find("等 ");
  if (more != std::string::npos) return std::stoul(message.substr(more + 4));
  std::size_t names = 0;
  for (auto at = message.find("“", intro.size()); at != std::string::npos;
       at = message.find("“", at + 1)) {
    ++names;
  }
  return names;
}

class LockRemovalRace : public test::OperationFixture, public ::testing::TestWithParam<int> {
 protected:
  ~LockRemovalRace() override { fs::resetStepsForTesting(); }

  void makeFolder(int filesEach) {
    for (int d = 0; d < kDirectories; ++d) {
      stdfs::create_directories(folder + "/目录" + std::to_string(d));
      for (int f = 0; f < filesEach; ++f) {
        // Numbered to sort as they are made: a lock removes names in their byte order.
        char number[16];
        std::snprintf(number, sizeof number, "%03d", f);
        const std::string name = "目录" + std::to_string(d) + "/文件 " + number;
        test::writeFile(folder + "/" + name, "original " + name);
        order.push_back(name);
      }
    }
  }

  const std::string folder = data + "/报表";
  const std::string container = folder + ".lcw";
  std::vector<std::string> order;  // the files, in the order a lock removes them
};

// An editor that follows the removal: it saves a new version (temporary file, then a rename over
// the name) of the file being removed and of the ones after it, thousands of times, over two
// locks. The folder is small enough to be removed on one thread, then large enough for two, where
// the editor follows whichever removal came last.
TEST_P(LockRemovalRace, NoVersionSavedOverANameIsLost) {
  makeFolder(GetParam());
  std::size_t renamedOver = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto packed = filesBelow(folder);
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
    std::atomic<long> current{-1};
    std::atomic<bool> done{false};
    std::thread editor;
    // The editor stops once the last files are being removed, before the lock takes its last
    // look at what stays: what is saved after that look is saved after the lock. With two
    // removals, one reaches its last files while the other may not be there yet, so the files
    // passed so far, on either thread, decide. Each thread goes through its own files in order,
    // and passes a file the editor changed before it came there without a step.
    std::mutex passing;
    std::map<std::thread::id, std::pair<std::size_t, std::size_t>> passed;  // first, last
    auto passedInAll = [&](std::size_t at) {
      std::lock_guard hold(passing);
      auto [span, fresh] = passed.try_emplace(std::this_thread::get_id(), at, at);
      if (!fresh) span->second.second = at;
      std::vector<std::pair<std::size_t, std::size_t>> spans;
      for (const auto& [thread, seen] : passed) spans.push_back(seen);
      std::sort(spans.begin(), spans.end());
      std::size_t files = 0;
      std::size_t counted = 0;  // the files before this one are counted
      for (const auto& [first, last] : spans) {
        if (last + 1 > counted) files += last + 1 - std::max(first, counted);
        counted = std::max(counted, last + 1);
      }
      return files;
    };
    std::mutex stopping;
    auto stopEditor = [&] {
      std::lock_guard hold(stopping);
      done = true;
      if (editor.joinable()) editor.join();
    };
    fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
      if ((action != "rename" && action != "unlink") || path.rfind(folder + "/", 0) != 0) return;
      auto found = position.find(path.substr(folder.size() + 1));
      if (found == position.end()) return;
      current = static_cast<long>(found->second);
      // On a busy machine the editor would otherwise get little time beside the lock.
      std::this_thread::yield();
      // At most two files in a row pass without a step; one more at each end of a thread's own.
      if (passedInAll(found->second) + 8 >= order.size()) stopEditor();
    });
    // The last version the editor gave each name; every one must be found afterwards.
    std::map<std::string, std::string> saved;
    editor = std::thread([&] {
      long version = 0;
      while (!done) {
        const long at = current;
        if (at < 0) continue;
        for (long next = at; next < at + 3 && next < static_cast<long>(order.size()); ++next) {
          const std::string name = order[next];
          const std::string path = folder + "/" + name;
          const std::string temporary = fs::parentDirectory(path) + "/.保存中";
          const std::string bytes = "round " + std::to_string(round) + " version " +
                                    std::to_string(++version) + " of " + name;
          int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0) continue;  // the directory is gone: nothing was saved
          const bool written =
              ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
          ::close(fd);
          if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
            saved[name] = bytes;
            ++renamedOver;
          } else {
            ::unlink(temporary.c_str());
          }
        }
      }
    });
    lock(folder);
    stopEditor();
    fs::resetStepsForTesting();

    const auto left = filesBelow(folder);
    std::set<std::string> found;
    for (const auto& [name, bytes] : left) found.insert(bytes);
    std::size_t lost = 0;
    for (const auto& [name, bytes] : saved) lost += found.count(bytes) == 0 ? 1 : 0;
    EXPECT_EQ(lost, 0u) << "of " << saved.size() << " names saved over";
    std::printf("round %d: %zu names saved over, %zu files left in the folder, %zu lost\n", round,
                saved.size(), left.size(), lost);
    // Everything left is named (and perhaps an editor's temporary file that was renamed since).
    const auto texts = window.messages.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], texts::lockSucceeded(folder));
    EXPECT_GE(namedIn(texts[1], folder, container), left.size());

    // The container holds the folder as it was packed.
    stdfs::rename(folder, data + "/留下的 " + std::to_string(round));
    clearWindow();
    unlockChosen(container);
    EXPECT_EQ(filesBelow(folder), packed);
    clearWindow();
  }
  std::printf("%zu new versions renamed over names in all\n", renamedOver);
  EXPECT_GT(renamedOver, 1000u) << "the editor saved too rarely to prove anything";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LockRemovalRace, ::testing::Values(500, 700));

// A folder large enough to be removed on two threads: files changed in both halves while the
// removal runs stay, and the message names them in the folder's order, as one thread would.
TEST_F(LockRemovalRace, ChangesInBothHalvesAreNamedInOrder) {
  makeFolder(700);
  const std::string early = "目录0/文件 650";
  const std::string late = "目录3/文件 650";
  std::once_flag changing;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action != "rename" || path.rfind(folder + "/", 0) != 0) return;
    std::call_once(changing, [&] {
      test::writeFile(folder + "/" + early, "saved during the lock");
      test::writeFile(folder + "/" + late, "saved during the lock too");
    });
  });
  lock(folder);
  fs::resetStepsForTesting();

  EXPECT_EQ(filesBelow(folder),
            (std::map<std::string, std::string>{{early, "saved during the lock"},
                                                {late, "saved during the lock too"}}));
  EXPECT_EQ(window.messages.texts(),
            (std::vector<std::string>{texts::lockSucceeded(folder),
                                      texts::changesLeftInFolder(folder, container, {early, late}),
                                      programDirectory + "/已加密库不存在"}));
}

// A program that keeps a file open for writing and writes to it after the lock finds every line
// it wrote in the file, which stays; a file that is only open for reading goes as usual.
TEST_F(LockRemovalRace, AFileOpenForWritingStaysWithEveryLine) {
  stdfs::create_directories(folder + "/日志");
  test::writeFile(folder + "/日志/运行.log", "");
  test::writeFile(folder + "/日志/只读.txt", "read only");
  test::writeFile(folder + "/其他.txt", "other");
  int writer = ::open((folder + "/日志/运行.log").c_str(), O_WRONLY | O_APPEND);
  int reader = ::open((folder + "/日志/只读.txt").c_str(), O_RDONLY);
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  std::string lines;
  auto writeLine = [&](int n) {
    const std::string line = "line " + std::to_string(n) + "\n";
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    lines += line;
  };
  writeLine(1);
  lock(folder);
  for (int n = 2; n <= 100; ++n) writeLine(n);
  ::close(writer);
  ::close(reader);

  EXPECT_EQ(filesBelow(folder), (std::map<std::string, std::string>{{"日志/运行.log", lines}}));
  EXPECT_EQ(
      window.messages.texts(),
      (std::vector<std::string>{texts::lockSucceeded(folder),
                                texts::changesLeftInFolder(folder, container, {"日志/运行.log"}),
                                programDirectory + "/已加密库不存在"}));
}

}  // namespace
}  // namespace qelvarin
