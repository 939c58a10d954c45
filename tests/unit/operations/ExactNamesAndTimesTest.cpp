// A folder comes back byte for byte whatever its names and times hold: a name is the bytes it was
// made with ('\' is an ordinary byte, composed and decomposed forms are two names, control
// characters and dashes are letters like any other), a time keeps its sign, its 64 bits and its
// nanoseconds. `check` and `contents` agree with the unlock on every folder: whole, with the names
// and times the unlock makes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OperationFixture.h"
#include "archive/ZipExtractor.h"
#include "archive/ZipPacker.h"
#include "operations/ContainerInspection.h"
#include "support/ExactTree.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"
#include "unit/operations/OperationFixture.h"

namespace qelvarin {
namespace {

// Builds a folder: files (kind 'f', content), links ('l', target), more names of a file made
// before ('h', its name) and directories ('d'), each with its time; directories get theirs after
// their content.
struct Made {
  std::string name;
  char kind;
  std::string content;
  long long seconds = 1700000000;
  long nanoseconds = 123456789;
};

void build(const std::string& root, const std::vector<Made>& items) {
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  for (const auto& item : items) {
    const std::string path = root + "/" + item.name;
    if (item.kind == 'd') {
      ASSERT_EQ(mkdir(path.c_str(), 0750), 0) << item.name;
    } else if (item.kind == 'l') {
      ASSERT_EQ(symlink(item.content.c_str(), path.c_str()), 0) << item.name;
    } else if (item.kind == 'h') {
      ASSERT_EQ(link((root + "/" + item.content).c_str(), path.c_str()), 0) << item.name;
    } else {
      test::writeFile(path, item.content);
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const struct timespec times[2] = {{1600000000, 0}, {it->seconds, it->nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/" + it->name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << it->name;
  }
  const struct timespec times[2] = {{1600000000, 0}, {1500000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
}

TEST(ExactNamesAndTimes, EveryFolderComesBackByteForByteAndCheckAgrees) {
  const std::string composed = "caf\xc3\xa9.txt";
  const std::string decomposed = "cafe\xcc\x81.txt";
  const std::string longName(255, 'n');
  std::string astral;  // 63 four-byte characters and "abc": 255 bytes
  for (int i = 0; i < 63; ++i) astral += "\xf0\x9f\x98\x80";
  astral += "abc";
  // Small files are made on threads of their own while the next entries are read: every one of
  // them stands, exactly, before a later name joins it and before its directory gets its time.
  std::vector<Made> manySmall;
  for (int d = 0; d < 12; ++d) {
    const std::string directory = "目录 " + std::to_string(d);
    manySmall.push_back({directory, 'd', "", 1600000000 + d, 100 + d});
    for (int f = 0; f < 70; ++f) {
      const std::size_t sizes[] = {0, 1, 4096, 5000, 65536, 65537};
      std::string content = test::randomBytes(sizes[f % 6], d * 100 + f);
      if (f % 7 == 3) content.assign(8192, '\0');
      manySmall.push_back(
          {directory + "/文件 " + std::to_string(f), 'f', content, 1650000000 + f, 1000 * f + d});
    }
    manySmall.push_back({directory + "/second name", 'h', directory + "/文件 69"});
  }
  const struct {
    const char* row;
    std::vector<Made> items;
  } rows[] = {
      {"many small files in many directories", manySmall},
      {"backslashes end names",
       {{"a\\", 'f', "fourteen bytes"},
        {"big\\", 'f', test::randomBytes(2 << 20, 26)},
        {"l\\", 'l', "a\\"}}},
      {"a file beside a name that only looks like its child",
       {{"x", 'f', "x"}, {"x\\y", 'f', "y"}}},
      {"a name that only looks like it climbs out", {{"..\\notes.txt", 'f', "notes"}}},
      {"a name that only looks like a path",
       {{"2024\\report.txt", 'f', "report"}, {"2024", 'd', ""}, {"2024/real.txt", 'f', "real"}}},
      {"composed and decomposed names side by side",
       {{composed, 'f', "composed"}, {decomposed, 'f', "decomposed"}}},
      {"control characters and dashes",
       {{"line\nbreak", 'f', "1"},
        {"tab\there", 'f', "2"},
        {"esc\x1b[31mred", 'f', "3"},
        {"-rf", 'f', "4"},
        {"--help", 'd', ""},
        {"--help/-", 'l', "../-rf"}}},
      {"the longest names", {{longName, 'f', "long"}, {astral, 'd', ""}, {astral + "/x", 'f', ""}}},
      {"names that are not UTF-8, one whose stand-in is taken",
       {{"z-caf\xe9.txt", 'f', "latin-1"},
        {"z-caf%E9.txt", 'f', "the stand-in's name, taken"},
        {"\xb1\xa8\xb1\xed", 'd', ""},
        {"\xb1\xa8\xb1\xed/\xff\xfe", 'f', "gbk directory"},
        {"\xb1\xa8\xb1\xed/ok", 'l', "\xff\xfe"}}},
      {"three names of one file, and two of another",
       {{"one", 'f', test::randomBytes(3 << 20, 27)},
        {"two", 'h', "one"},
        {"sub", 'd', ""},
        {"sub/three", 'h', "one"},
        {"small", 'f', "small"},
        {"sub/small", 'h', "small"}}},
      {"times on both sides of 1970 and of 2038",
       {{"1960", 'f', "a", -315619200, 250000000},
        {"1969-12-31 23:59:59", 'f', "b", -1, 999999999},
        {"2038-01-19 03:14:08", 'f', "c", 2147483648LL, 1},
        {"2200", 'f', "d", 7258118400LL, 500},
        {"old directory", 'd', "", -86400 * 365LL * 20, 42},
        {"old directory/old link", 'l', "../1960", -1000000000LL, 7}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    test::OperationFixture f;
    const std::string folder = f.data + "/folder";
    build(folder, row.items);
    if (::testing::Test::HasFatalFailure()) return;
    const test::Snapshot before = test::snapshotOf(folder);

    f.lock(folder);
    ASSERT_TRUE(fs::exists(folder + ".lcw")) << testing::PrintToString(f.window.messages.texts());
    ASSERT_FALSE(fs::exists(folder));
    f.clearWindow();

    // check and contents: whole, with every name and time the unlock makes.
    std::map<std::string, std::pair<long long, long>> listed;
    ContainerSummary summary;
    ASSERT_TRUE(inspectContainer(
        f.window, folder + ".lcw", "密码 pw",
        [&](const CentralEntry& entry) {
          std::string name = entry.name;
          if (!name.empty() && name.back() == '/') name.pop_back();
          listed[name] = {entry.modified, static_cast<long>(entry.modifiedNanoseconds)};
        },
        summary))
        << testing::PrintToString(f.window.messages.texts());
    EXPECT_EQ(listed.size() + 1, before.size());
    for (const auto& [name, time] : listed) {
      auto item = before.find(name);
      ASSERT_NE(item, before.end()) << "listed as " << testing::PrintToString(name);
      EXPECT_EQ(time, std::make_pair(item->second.seconds, item->second.nanoseconds)) << name;
    }
    f.clearWindow();

    f.unlockChosen(folder + ".lcw");
    ASSERT_TRUE(fs::exists(folder)) << testing::PrintToString(f.window.messages.texts());
    EXPECT_FALSE(fs::exists(folder + ".lcw"));
    const test::Snapshot after = test::snapshotOf(folder);
    EXPECT_EQ(after, before);
    for (const auto& [name, item] : before) {
      auto back = after.find(name);
      if (back == after.end()) {
        ADD_FAILURE() << "missing: " << testing::PrintToString(name);
      } else if (!(back->second == item)) {
        ADD_FAILURE() << testing::PrintToString(name) << ": " << back->second << " instead of "
                      << item;
      }
    }
  }
}

// Another ZIP reader (Python's zipfile stands for them) gets every file of a folder whose names are
// not UTF-8, each under its stand-in with its bytes; the unlock's reader gets the names back.
TEST(ExactNamesAndTimes, OtherReadersGetEveryFileUnderItsStandIn) {
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 is needed as the other reader";
  }
  test::TempDir dir;
  const std::string folder = dir / "folder";
  build(folder, {{"z-caf\xe9.txt", 'f', "latin-1"},
                 {"z-caf%E9.txt", 'f', "taken"},
                 {"\xb1\xa8\xb1\xed", 'd', ""},
                 {"\xb1\xa8\xb1\xed/\xff", 'f', "gbk directory"},
                 {"\xb1\xa8\xb1\xed/same", 'h', "z-caf%E9.txt"}});
  if (::testing::Test::HasFatalFailure()) return;
  const std::string archive = dir / "folder.zip";
  ASSERT_EQ(ZipPacker::pack(folder, archive, {}), ZipPacker::Result::Ok);
  const std::string command =
      "PYTHONIOENCODING=utf-8 python3 -c \"import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename + '=' + zipfile.ZipFile(sys.argv[1]).read(i).decode())\" '" +
      archive + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out,
            "z-caf%E9.txt=taken\n"
            "z-caf%E9.txt~2=latin-1\n"
            "%B1%A8%B1%ED/=\n"
            "%B1%A8%B1%ED/same=taken\n"
            "%B1%A8%B1%ED/%FF=gbk directory\n");
  // Info-ZIP's and 7-Zip's own tests pass every entry, where they are installed.
  for (const std::string tester : {"unzip -tq", "7z t"}) {
    const std::string tool = tester.substr(0, tester.find(' '));
    if (std::system(("command -v " + tool + " >/dev/null").c_str()) != 0) continue;
    EXPECT_EQ(std::system((tester + " '" + archive + "' >/dev/null 2>&1").c_str()), 0) << tester;
  }

  const std::string target = dir / "out";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(ZipExtractor::extract(archive, target, {}), ZipExtractor::Result::Ok);
  const test::Snapshot back = test::snapshotOf(target);
  for (const char* name : {"z-caf\xe9.txt", "z-caf%E9.txt", "\xb1\xa8\xb1\xed/\xff"}) {
    EXPECT_EQ(back.count(name), 1u) << testing::PrintToString(name);
  }
  EXPECT_EQ(back.size(), 6u);
  EXPECT_EQ(back.at("z-caf%E9.txt").links, 2u);
}

}  // namespace
}  // namespace qelvarin
