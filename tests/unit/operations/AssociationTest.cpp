/*
 * Registers the .lcw file type in throwaway data directories and compares what lands on disk with
 * the expected paths, names and bytes. Tests of the registration first point the XDG variables,
 * and mostly HOME, at a temporary directory, because the target paths are derived from them, and
 * then call writeLcwAssociation and read its files back. One test goes further and asks the
 * desktop's command line tools what they make of the result. The remaining tests look for the
 * window program in a directory, run real shell processes under a time limit, and write an icon
 * only where none exists.
 */
#include "platform/Association.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OperationFixture.h"
#include "platform/FileSystem.h"
#include "resources/EmbeddedResources.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

// A failed read is recorded with its path but does not stop the test; the comparisons that follow
// then work on whatever was read.
std::string read(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(fs::readWholeFile(path, bytes)) << path;
  return bytes;
}

// Width and height from a PNG's header chunk.
std::pair<int, int> pngSize(const std::string& png) {
  // The signature takes 8 bytes, the chunk's length and type 8 more, and width and height 4 each,
  // so 24 bytes are needed before word(20) may read index 23. The {0, 0} returned otherwise
  // matches none of the icon sizes.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto word = [&](size_t at) {
    // Big-endian: the bytes 00 00 00 30 give 48. The cast through uint8_t keeps a byte above 0x7f
    // from becoming negative where char is signed.
    return (int(uint8_t(png[at])) << 24) | (int(uint8_t(png[at + 1])) << 16) |
           (int(uint8_t(png[at + 2])) << 8) | int(uint8_t(png[at + 3]));
  };
  return {word(16), word(20)};
}

// What a command prints, without its final newline.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer;
    // fread gives 0 at the end or on an error, which ends the loop. The buffer has no terminating
    // NUL, so the count goes along with it. The command's exit status is dropped: a failure shows
    // only in the text.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      text.append(buffer.data(), n);
    ::pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(Association, WritesPackageIconsAndEntryForTheWindowProgram) {
  TempDir dir;
  // HOME differs from the data directory so that the last check can tell whether anything went to
  // the fallback under .local.
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  const std::string program = runningProgramPath();
  ASSERT_FALSE(program.empty());
  // Compares the files themselves, not the spelling of their paths.
  EXPECT_TRUE(std::filesystem::equivalent(program, "/proc/self/exe"));
  ASSERT_EQ(writeLcwAssociation(program), AssociationResult::Written);

  std::string mime = read(dir / "data/mime/packages/qelvarin-lcw.xml");
  EXPECT_NE(mime.find("<glob pattern=\"*.lcw\"/>"), std::string::npos);
  EXPECT_NE(mime.find("type=\"application/x-qelvarin-lcw\""), std::string::npos);
  // The icon the package names is the one installed in the theme.
  EXPECT_NE(mime.find("<icon name=\"application-x-qelvarin-lcw\"/>"), std::string::npos);

  std::string entry = read(dir / "data/applications/qelvarin-lcw.desktop");
  // Searching backwards from position 0 can match only at the very start, so the group header must
  // be the first line.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  // The build tree's path needs no quotes.
  EXPECT_NE(entry.find("Exec=" + program + " %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=application-x-qelvarin-lcw\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=application/x-qelvarin-lcw;\n"), std::string::npos);

  const std::pair<int, std::string_view> icons[] = {
      {16, lcwIconPng16()}, {32, lcwIconPng32()}, {48, lcwIconPng48()}};
  for (const auto& [size, bytes] : icons) {
    const std::string path = dir.path() + "/data/icons/hicolor/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/mimetypes/application-x-qelvarin-lcw.png";
    EXPECT_EQ(lcwIconPath(size), path);
    const std::string png = read(path);
    EXPECT_EQ(png, bytes) << size;
    // The size is read from the image itself: a 32 pixel picture stored as the 48 pixel icon would
    // pass the byte comparison above and fail here.
    EXPECT_EQ(pngSize(png), std::make_pair(size, size));
  }
  // Written in place atomically: no temporary files stay beside them.
  for (const char* sub :
       {"/data/mime/packages", "/data/applications", "/data/icons/hicolor/16x16/mimetypes"}) {
    for (const auto& file : std::filesystem::directory_iterator(dir.path() + sub)) {
      const std::string name = file.path().filename().string();
      // mimeinfo.cache is what update-desktop-database leaves beside the entries on machines that
      // have it.
      EXPECT_TRUE(name == "qelvarin-lcw.xml" || name == "qelvarin-lcw.desktop" ||
                  name == "mimeinfo.cache" || name == "application-x-qelvarin-lcw.png")
          << name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "home/.local"));
}

TEST(Association, WithoutAWindowProgramTheEntryIsLeftAlone) {
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  // Nothing there yet: the type and its icons are registered, no entry is made.
  EXPECT_EQ(writeLcwAssociation(""), AssociationResult::EntryLeftAlone);
  EXPECT_TRUE(fs::exists(lcwMimePackagePath()));
  EXPECT_FALSE(fs::exists(lcwDesktopEntryPath()));
  // An entry that names a window stays exactly as it is, whatever the command line finds.
  ASSERT_EQ(writeLcwAssociation("/opt/窗口/Qelvarin5.0"), AssociationResult::Written);
  const std::string before = read(lcwDesktopEntryPath());
  EXPECT_EQ(writeLcwAssociation(""), AssociationResult::EntryLeftAlone);
  // A desktop entry is read line by line, so a path with a line break cannot be held in its Exec
  // line. The call must report this and keep the earlier entry.
  EXPECT_EQ(writeLcwAssociation("/opt/a\nb/Qelvarin5.0"), AssociationResult::ProgramPathUnusable);
  EXPECT_EQ(read(lcwDesktopEntryPath()), before);
}

// One directory goes through each state in turn: no file, a file without execute permission, then
// an executable one. Only the last is found.
TEST(Association, TheWindowProgramIsFoundOnlyAsAnExecutableFile) {
  TempDir dir;
  EXPECT_EQ(windowProgramIn(dir.path()), "");
  test::writeFile(dir / "Qelvarin5.0", "#!/bin/sh\n");
  EXPECT_EQ(windowProgramIn(dir.path()), "") << "not executable";
  std::filesystem::permissions(dir / "Qelvarin5.0", std::filesystem::perms::owner_all);
  EXPECT_EQ(windowProgramIn(dir.path()), dir / "Qelvarin5.0");
  std::filesystem::create_directory(dir / "sub");
  // A directory usually carries execute bits too, so a look at permissions alone would take it for
  // a program.
  std::filesystem::create_directory(dir / "sub/Qelvarin5.0");
  EXPECT_EQ(windowProgramIn(dir / "sub"), "") << "a directory";
  EXPECT_EQ(windowProgramIn(""), "");
}

TEST(Association, FallsBackToTheHomeDataDirectory) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  // An unset-like empty value and a relative path both count as no setting under the XDG rules, so
  // HOME decides.
  for (const char* value : {"", "relative/path"}) {
    ScopedEnv data("XDG_DATA_HOME", value);
    EXPECT_EQ(xdgDataHome(), dir.path() + "/.local/share") << value;
  }
  // The loop's own settings ended with each round, so the variable has to be emptied again for the
  // calls below.
  ScopedEnv data("XDG_DATA_HOME", "");
  ASSERT_EQ(writeLcwAssociation("/opt/q"), AssociationResult::Written);
  EXPECT_TRUE(fs::exists(dir / ".local/share/applications/qelvarin-lcw.desktop"));
  EXPECT_TRUE(fs::exists(dir / ".local/share/icons/hicolor/32x32/mimetypes/"
                               "application-x-qelvarin-lcw.png"));
}

TEST(Association, ReportsAFileThatCannotBeWritten) {
  TempDir dir;
  test::writeFile(dir / "plain file", "x");
  // No directory can be made beneath a regular file, not even by root, for whom a permission-based
  // obstacle would not hold.
  ScopedEnv data("XDG_DATA_HOME", dir / "plain file/below");
  EXPECT_EQ(writeLcwAssociation("/opt/q"), AssociationResult::Failed);
}

// The desktop's own tools find the type by its name and open it with the program's entry.
TEST(Association, TheDesktopKnowsTheTypeAndItsProgram) {
  for (const char* tool : {"/usr/bin/xdg-mime", "/usr/bin/update-mime-database",
                           "/usr/bin/update-desktop-database", "/usr/bin/mimetype"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  }
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  // Only the user's files count, whatever is installed for all users (Qelvarin's package too).
  ScopedEnv system("XDG_DATA_DIRS", dir / "system");
  // With no desktop named, xdg-mime answers by its generic method instead of handing the query to
  // one desktop's helper.
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
  ScopedEnv session("DESKTOP_SESSION", "");
  test::writeFile(dir / "报表.lcw", "not a container, the name is what counts");
  // The baseline: before the registration the name means nothing, so the match further down comes
  // from the files written in between.
  EXPECT_NE(output("xdg-mime query filetype '" + (dir / "报表.lcw") + "'"),
            "application/x-qelvarin-lcw");

  ASSERT_EQ(writeLcwAssociation(runningProgramPath()), AssociationResult::Written);
  // update-mime-database generates globs2 from the packages, so its presence shows that the tool
  // ran over the new one.
  EXPECT_TRUE(fs::exists(dir / "data/mime/globs2"));
  EXPECT_EQ(output("xdg-mime query filetype '" + (dir / "报表.lcw") + "'"),
            "application/x-qelvarin-lcw");
  EXPECT_EQ(output("xdg-mime query default application/x-qelvarin-lcw"), "qelvarin-lcw.desktop");
}

TEST(Association, ToolsRunWithATimeLimit) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    bool succeeds;
  };
  // In the third case $$ is the shell's own process id, so it ends by a signal without an exit
  // code. The last case succeeds only if read returns at once with an empty line.
  const Case cases[] = {
      {"exits 0", "/bin/sh", {"-c", "exit 0"}, true},
      {"exits 3", "/bin/sh", {"-c", "exit 3"}, false},
      {"killed by a signal", "/bin/sh", {"-c", "kill -TERM $$"}, false},
      {"not installed", "/nonexistent/tool", {}, false},
      {"reads no terminal input", "/bin/sh", {"-c", "read line; test -z \"$line\""}, true},
  };
  for (const Case& each : cases) {
    // Ten seconds is far more than these commands need, so a false result comes from how the
    // command ended and not from the limit.
    EXPECT_EQ(runWithTimeLimit(each.program, each.arguments, 10s), each.succeeds) << each.name;
  }
}

TEST(Association, AToolThatHangsIsKilledWithWhatItStarted) {
  TempDir dir;
  const std::string pidFile = dir / "pid";
  // The tool starts a helper and waits for it; both must be gone once the limit has passed. The
  // limit leaves a loaded machine time to start both before the kill.
  EXPECT_FALSE(
      runWithTimeLimit("/bin/sh", {"-c", "sleep 60 & echo $! > '" + pidFile + "'; wait"}, 2s));
  const std::string helper = read(pidFile);
  // An empty file would mean the helper was not started before the kill, and stoi throws on an
  // empty string. It stops by itself at the newline that echo adds.
  ASSERT_FALSE(helper.empty());
  const pid_t pid = std::stoi(helper);
  // Killed: gone, or a zombie waiting for whoever adopted it, once the signal has landed.
  std::string line;
  // Polls for up to 100 times 50 ms, about five seconds, since the signal takes effect some time
  // after it is sent.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // In a stat file the state letter follows the command name in parentheses, so ") Z" marks a
    // zombie. Once the process is gone the file does not open and getline fails.
    if (!std::getline(stat, line) || line.find(") Z") != std::string::npos) {
      // When the file does not open, line still holds the text of the round before, so it is
      // cleared to mark the helper as gone.
      line.clear();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(line, "") << "the helper still runs";
}

TEST(Association, TheIconIsWrittenOnlyWhenMissing) {
  TempDir dir;
  ASSERT_TRUE(writeAssociationIconIfMissing(dir.path(), "ICON BYTES"));
  EXPECT_EQ(read(dir / "13668.ico"), "ICON BYTES");
  test::writeFile(dir / "13668.ico", "the user's own icon");
  // An existing icon counts as success: the call returns true and leaves the file's content alone.
  ASSERT_TRUE(writeAssociationIconIfMissing(dir.path(), "ICON BYTES"));
  EXPECT_EQ(read(dir / "13668.ico"), "the user's own icon");
  // A regular file stands where the directory should be, so the icon cannot be placed and the call
  // returns false.
  EXPECT_FALSE(writeAssociationIconIfMissing(dir / "13668.ico", "x"));
}

}  // namespace
}  // namespace qelvarin
