// check, contents, passwd and unlock --to through the command line: what each reports, that the
// first two change nothing, and that a damaged or foreign container or a wrong password gets the
// same status and message from each of them as from an unlock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TmpfsMount.h"
#include "container/ContainerFile.h"
#include "operations/OperationTexts.h"
#include "support/CliFixture.h"
#include "support/FolderTree.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

constexpr char kNewPassword[] = "新的 密码 pw2";

class CliInspect : public CliFixture {
 public:
  std::string folder() const { return data() + "/报表"; }
  std::string container() const { return folder() + ".lcw"; }
  void makeContainer() {
    makeSampleTree(folder());
    original_ = snapshotTree(folder());
    CliResult locked = run({"lock", folder()});
    ASSERT_EQ(locked.status, 0) << locked.err;
  }
  const TreeSnapshot& original() const { return original_; }
  std::string containerBytes() const {
    std::ifstream in(container(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void rewriteContainer(const std::function<void(std::string&)>& change) {
    std::string bytes = containerBytes();
    change(bytes);
    stdfs::permissions(container(), stdfs::perms::owner_write, stdfs::perm_options::add);
    std::ofstream(container(), std::ios::binary | std::ios::trunc) << bytes;
    stdfs::permissions(container(), stdfs::perms::owner_write, stdfs::perm_options::remove);
  }
  // The container copied onto a tmpfs of 64 MiB mounted at `place`; empty when none can be mounted.
  std::string copyOnto(TmpfsMount& mount, const std::string& place) const {
    stdfs::create_directories(place);
    if (!mount.mount(64 << 20).empty()) return {};
    stdfs::copy_file(container(), place + "/报表.lcw");
    return place + "/报表.lcw";
  }
  CliResult passwd(const std::string& oldPassword, const std::string& newPassword) const {
    return run({"passwd", "--new-password-fd", "3", container()}, oldPassword + "\n" + newPassword);
  }

 private:
  TreeSnapshot original_;
};

// contents --null, parsed: kind, mode, size and time of each path (without a trailing '/').
struct Listed {
  char kind;
  unsigned mode;
  std::uint64_t size;
  long long mtime;
};
std::map<std::string, Listed> parseNullListing(const std::string& out) {
  std::map<std::string, Listed> entries;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\0', at);
    if (end == std::string::npos) break;
    const std::string record = out.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t tab = record.find('\t', from);
      fields.push_back(record.substr(from, tab - from));
      from = tab + 1;
    }
    std::string path = record.substr(from);
    if (!path.empty() && path.back() == '/') path.pop_back();
    entries["/" + path] = {fields[0][0], static_cast<unsigned>(std::stoul(fields[1], nullptr, 8)),
                           std::stoull(fields[2]), std::stoll(fields[3])};
  }
  return entries;
}

TEST_F(CliInspect, CheckSaysWholeWithTheCountAndSizeAndContentsListsEveryEntry) {
  makeContainer();
  const std::string before = containerBytes();

  CliResult checked = run({"check", container()});
  ASSERT_EQ(checked.status, 0) << checked.err;
  std::uint64_t bytes = 0;
  for (const auto& [path, item] : original()) {
    if (item.kind == 'f') bytes += item.content.size();
  }
  // Links count as entries, not as bytes of files.
  EXPECT_EQ(checked.out, "完好：“" + container() + "”，" + std::to_string(original().size()) +
                             " 项，共 2.3 MiB（" + std::to_string(bytes) + " 字节）。\n");

  CliResult nulls = run({"contents", "--null", container()});
  ASSERT_EQ(nulls.status, 0) << nulls.err;
  const auto entries = parseNullListing(nulls.out);
  ASSERT_EQ(entries.size(), original().size()) << nulls.out;
  for (const auto& [path, item] : original()) {
    SCOPED_TRACE(path);
    auto found = entries.find(path);
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->second.kind, item.kind == 'f' ? '-' : item.kind);
    EXPECT_EQ(found->second.mtime, item.mtime);
    if (item.kind != 'l') {
      EXPECT_EQ(found->second.mode, item.mode);
    }
    if (item.kind != 'd') {
      EXPECT_EQ(found->second.size, item.content.size());
    }
  }
  // The readable form: one line per entry, a link with its kind and a directory with its mode.
  CliResult readable = run({"contents", container()});
  ASSERT_EQ(readable.status, 0) << readable.err;
  EXPECT_EQ(std::count(readable.out.begin(), readable.out.end(), '\n'),
            static_cast<long>(original().size()));
  EXPECT_NE(readable.out.find("\nl 0777 "), std::string::npos) << readable.out;
  EXPECT_NE(readable.out.find("d 0755 "), std::string::npos) << readable.out;
  EXPECT_NE(readable.out.find(" 资料/script.sh\n"), std::string::npos) << readable.out;

  // Neither touched the container, the list or the directory.
  EXPECT_EQ(containerBytes(), before);
  EXPECT_EQ(dataNames(), std::vector<std::string>{"报表.lcw"});
  EXPECT_EQ(listed(), std::vector<std::string>{folder()});
}

// Every name below a directory with its size and times, to tell that nothing was written there.
std::map<std::string, std::string> stateOf(const std::string& directory) {
  std::map<std::string, std::string> state;
  for (const auto& item : stdfs::recursive_directory_iterator(directory)) {
    struct stat status {};
    lstat(item.path().c_str(), &status);
    state[item.path().string()] =
        std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
        std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_nsec);
  }
  return state;
}

// check and contents write nothing: they work in a read-only file system and in a full one, and
// leave either exactly as it was.
TEST_F(CliInspect, CheckAndContentsWorkOnReadOnlyAndFullFileSystemsAndChangeNothing) {
  makeContainer();
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    const std::string place = scratch() + (full ? "/full" : "/read-only");
    TmpfsMount mount(place);
    const std::string copy = copyOnto(mount, place);
    if (copy.empty()) GTEST_SKIP() << "needs a small tmpfs (root)";
    if (full) {
      // Fill what is left, to the last block.
      std::ofstream filler(place + "/filler", std::ios::binary);
      const std::string block(64 * 1024, 'x');
      while (filler.write(block.data(), block.size())) {
      }
      filler.close();
      std::ofstream last(place + "/filler-2", std::ios::binary);
      while (last.put('x')) {
      }
      last.close();
      ASSERT_LT(mount.freeBytes(), 4096u);
    } else {
      ASSERT_TRUE(mount.makeReadOnly());
    }
    const auto before = stateOf(place);
    CliResult checked = run({"check", copy});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out.rfind("完好：", 0), 0u) << checked.out;
    // On the full one an unlock beside it would not fit, and check says so.
    EXPECT_EQ(checked.err.find("注意：") != std::string::npos, full) << checked.err;
    CliResult listed = run({"contents", copy});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'),
              static_cast<long>(original().size()));
    EXPECT_EQ(stateOf(place), before);
  }
}

// An unlock whose archive does not fit beside the container is refused before anything is written,
// with the figures check gives; one that fits its archive but not the rest is refused before
// anything is unpacked. Neither leaves anything behind.
TEST_F(CliInspect, AnUnlockThatCannotFitIsRefusedBeforeAnythingIsWritten) {
  makeContainer();
  const std::uintmax_t sealed = stdfs::file_size(container());
  for (const std::uintmax_t room : {sealed / 2, sealed + (64u << 10)}) {
    SCOPED_TRACE(room);
    const std::string place = scratch() + "/small-" + std::to_string(room);
    TmpfsMount mount(place);
    const std::string copy = copyOnto(mount, place);
    if (copy.empty()) GTEST_SKIP() << "needs a small tmpfs (root)";
    std::ofstream(place + "/filler", std::ios::binary)
        << std::string(mount.freeBytes() - room, 'x');
    const auto before = stateOf(place);

    CliResult checked = run({"check", copy});
    ASSERT_EQ(checked.status, 0) << checked.err;
    // The two byte counts in brackets: "需要 …（N 字节），那里只有 …（M 字节）可用".
    const std::string& err = checked.err;
    auto bracketed = [&](std::size_t from) {
      const std::size_t close = err.find(" 字节）", from);
      const std::size_t open = close == std::string::npos ? close : err.rfind("（", close);
      return open == std::string::npos ? std::string() : err.substr(open + 3, close - open - 3);
    };
    const std::size_t needed = err.find("需要 "), there = err.find("，那里只有 ");
    ASSERT_TRUE(needed != std::string::npos && there != std::string::npos) << err;
    const std::vector<std::string> figures{"", bracketed(needed), bracketed(there)};
    ASSERT_FALSE(figures[1].empty() || figures[2].empty()) << err;

    CliResult unlocked = run({"unlock", copy});
    EXPECT_EQ(unlocked.status, 5) << unlocked.err;
    if (room < sealed) {
      EXPECT_EQ(
          unlocked.err,
          texts::noRoomToUnpack(std::stoull(figures[1]), std::stoull(figures[2]), place) + "\n");
    } else {
      EXPECT_NE(unlocked.err.find("磁盘空间不足：解密出的文件夹需要 "), std::string::npos)
          << unlocked.err;
    }
    EXPECT_EQ(stateOf(place), before);
  }
}

TEST_F(CliInspect, AnEmptyFolderChecksAndListsAsEmpty) {
  stdfs::create_directories(folder());
  ASSERT_EQ(run({"lock", folder()}).status, 0);
  CliResult checked = run({"check", container()});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("，0 项，"), std::string::npos) << checked.out;
  CliResult listed = run({"contents", container()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
}

// One table for the three readers: each damaged, cut, foreign or wrongly opened container gets
// the same status and message from check and contents as from unlock, and stays as it was.
TEST_F(CliInspect, BadContainersGetTheSameStatusAndMessageFromEveryReader) {
  struct Case {
    const char* name;
    std::function<void(CliInspect&)> spoil;
    std::string password;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong password", [](CliInspect&) {}, "别的密码", 3, "不正确的密码！"},
      {"a byte changed in the middle",
       [](CliInspect& f) { f.rewriteContainer([](std::string& b) { b[b.size() / 2] ^= 0x40; }); },
       kCliPassword, 4, kTamperedMessage},
      {"cut short",
       [](CliInspect& f) { f.rewriteContainer([](std::string& b) { b.resize(b.size() - 100); }); },
       kCliPassword, 4, kTamperedMessage},
      {"bytes appended",
       [](CliInspect& f) { f.rewriteContainer([](std::string& b) { b += "more"; }); }, kCliPassword,
       4, kTamperedMessage},
      {"not a container",
       [](CliInspect& f) {
         f.rewriteContainer([](std::string& b) { b = "PK\x03\x04 a zip, not ours" + b; });
       },
       kCliPassword, 4, "指定文件不是加密文件！"},
      {"no such file", [](CliInspect& f) { stdfs::remove(f.container()); }, kCliPassword, 1,
       "打开指定加密文件失败！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeContainer();
    c.spoil(*this);
    const bool exists = stdfs::exists(container());
    const std::string before = exists ? containerBytes() : std::string();
    for (const char* command : {"unlock", "check", "contents"}) {
      SCOPED_TRACE(command);
      CliResult result = run({command, container()}, c.password);
      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_NE(result.err.find(c.message + "\n"), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(stdfs::exists(container()), exists);
      if (exists) {
        EXPECT_EQ(containerBytes(), before);
      }
      const std::vector<std::string> names =
          exists ? std::vector<std::string>{"报表.lcw"} : std::vector<std::string>{};
      EXPECT_EQ(dataNames(), names);
    }
    stdfs::remove_all(data());
    stdfs::create_directories(data());
  }
}

TEST_F(CliInspect, PasswdResealsUnderTheNewPasswordOnlyAndKeepsModeAndListEntry) {
  makeContainer();
  stdfs::remove_all(folder());
  struct stat before {};
  ASSERT_EQ(stat(container().c_str(), &before), 0);

  CliResult changed = passwd(kCliPassword, kNewPassword);
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(changed.err.find(texts::passwordChanged(container()) + "\n"), std::string::npos)
      << changed.err;
  EXPECT_EQ(dataNames(), std::vector<std::string>{"报表.lcw"});  // nothing left beside it
  EXPECT_EQ(listed(), std::vector<std::string>{folder()});
  struct stat after {};
  ASSERT_EQ(stat(container().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place

  CliResult old = run({"check", container()});
  EXPECT_EQ(old.status, 3) << old.err;
  CliResult unlocked = run({"unlock", container()}, kNewPassword);
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(snapshotTree(folder()), original());
}

TEST_F(CliInspect, PasswdThatCannotStartLeavesTheContainerAlone) {
  makeContainer();
  const std::string before = containerBytes();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string passwords;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong old password",
       {"passwd", "--new-password-fd", "3", container()},
       std::string("别的密码\n") + kNewPassword,
       3,
       "不正确的密码！"},
      {"empty new password",
       {"passwd", "--new-password-fd", "3", container()},
       std::string(kCliPassword) + "\n",
       2,
       "请输入密码！"},
      {"no descriptor for the new password",
       {"passwd", container()},
       kCliPassword,
       2,
       "--new-password-fd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliResult result = run(c.arguments, c.passwords);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(containerBytes(), before);
    EXPECT_EQ(dataNames(), std::vector<std::string>{"报表.lcw"});
  }
}

TEST_F(CliInspect, UnlockToRestoresElsewhereAndKeepsContainerAndEntry) {
  makeContainer();
  const std::string elsewhere = scratch() + "/备份盘";
  stdfs::create_directories(elsewhere);
  stdfs::remove_all(folder());

  CliResult restored = run({"unlock", "--to", elsewhere, container()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, elsewhere + "/报表\n");
  EXPECT_EQ(snapshotTree(elsewhere + "/报表"), original());
  std::vector<std::string> names;
  for (const auto& item : stdfs::directory_iterator(elsewhere))
    names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"报表"});  // no working files left there
  EXPECT_EQ(dataNames(), std::vector<std::string>{"报表.lcw"});
  EXPECT_EQ(listed(), std::vector<std::string>{folder()});

  // A folder of that name there already: refused before anything is unsealed, nothing replaced
  // and nothing left beside it.
  CliResult again = run({"unlock", "--to", elsewhere, container()});
  EXPECT_EQ(again.status, 5) << again.err;
  EXPECT_EQ(again.err, texts::folderAlreadyAtTarget(elsewhere + "/报表", container()) + "\n");
  EXPECT_EQ(snapshotTree(elsewhere + "/报表"), original());
  EXPECT_EQ(std::distance(stdfs::directory_iterator(elsewhere), {}), 1);
  // A directory that is not there is a mistake on the command line.
  CliResult missing = run({"unlock", "--to", elsewhere + "/无", container()});
  EXPECT_EQ(missing.status, 2) << missing.err;

  // --keep beside the container: the folder comes back, the container and entry stay.
  CliResult kept = run({"unlock", "--keep", container()});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(snapshotTree(folder()), original());
  EXPECT_EQ(dataNames(), (std::vector<std::string>{"报表", "报表.lcw"}));
  EXPECT_EQ(listed(), std::vector<std::string>{folder()});
}

}  // namespace
}  // namespace qelvarin::test
