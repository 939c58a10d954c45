// The association's desktop entry, read by the desktop's own tools: for a window program at each
// kind of awkward path, GLib loads the entry as the type's default, starts exactly that program
// with exactly the opened file, and desktop-file-validate finds nothing wrong. Paths that no entry
// can carry are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "OperationFixture.h"
#include "platform/Association.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using test::ScopedEnv;
using test::TempDir;

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a command line through the shell; its standard output and error, and its exit status.
ToolRun run(const std::string& command) {
  ToolRun result;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    std::array<char, 256> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

// A shell word that the shell gives back unchanged.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The arguments a fake program was started with, its own name first, as it wrote them
// (NUL-separated); waits a little, because launchers do not wait for the program.
std::vector<std::string> argvWritten(const std::string& file) {
  std::string bytes;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (fs::exists(file + ".done") && fs::readWholeFile(file, bytes)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::vector<std::string> argv;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    argv.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return argv;
}

bool toolsInstalled() {
  for (const char* tool : {"/usr/bin/gio", "/usr/bin/desktop-file-validate",
                           "/usr/bin/update-mime-database", "/usr/bin/update-desktop-database"}) {
    if (!fs::exists(tool)) return false;
  }
  return true;
}

struct Place {
  const char* what;
  std::string directory;  // below the test's directory, holding the window program
  bool bare;              // written without quotes, so that xdg-open's own parser takes it too
};

TEST(DesktopEntryLaunch, EveryLauncherStartsTheWindowProgramWithTheFile) {
  if (!toolsInstalled()) {
    GTEST_SKIP() << "gio or desktop-file-utils is not installed (scripts/install-deps.sh)";
  }
  const Place places[] = {
      {"plain", "bin", true},
      {"non-ASCII, '=', '+', ',' and '@'", "程序 目录=a+b,c@d", false},
      {"non-ASCII only", "程序/装=在+这,里@", true},
      {"spaces", "Program Files/the window", false},
      {"double and single quotes", "say \"hi\" it's", false},
      {"dollar and backquote", "$HOME `id` ${x}", false},
      {"backslashes", "a\\b\\\\c\\", false},
      {"percent", "100%", false},
      {"percent before a field code letter", "x%f%%u%", false},
      {"percent with quotes and a dollar", "50% \"$off\"", false},
      {"shell characters", "~a #b (c) |d &e <f> *g ?h [i] {j} ;k !l ^m", false},
      {"semicolon and equals", "a;b=c", false},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    TempDir dir;
    ScopedEnv home("HOME", dir / "home");
    ScopedEnv data("XDG_DATA_HOME", dir / "data");
    ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    ScopedEnv dataDirs("XDG_DATA_DIRS", "/usr/share");
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
    ScopedEnv session("DESKTOP_SESSION", "");
    ScopedEnv display("DISPLAY", ":0");
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / place.directory);
    const std::string program = dir / (place.directory + "/Qelvarin5.0");
    const std::string argvFile = dir / "argv";
    test::writeFile(program,
                    "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                        shellQuoted(argvFile) + "\ntouch " + shellQuoted(argvFile) + ".done\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string container = dir / "报表 'x' $y %f.lcw";
    test::writeFile(container, "the name is what counts");

    ASSERT_EQ(writeLcwAssociation(program), AssociationResult::Written);
    const std::string entry = lcwDesktopEntryPath();
    std::string text;
    ASSERT_TRUE(fs::readWholeFile(entry, text));
    const std::string exec =
        text.substr(text.find("\nExec=") + 6, text.find(" %f\n") - text.find("\nExec=") - 6);
    EXPECT_EQ(exec.find('"') == std::string::npos, place.bare) << text;

    const ToolRun valid = run("desktop-file-validate " + shellQuoted(entry));
    EXPECT_EQ(valid.status, 0) << valid.output << text;
    EXPECT_EQ(valid.output.find("error"), std::string::npos) << valid.output << text;

    // GLib loads the entry and makes it the type's default: it refuses an entry whose program it
    // cannot find.
    const ToolRun mime = run("gio mime application/x-qelvarin-lcw");
    EXPECT_NE(mime.output.find(": qelvarin-lcw.desktop\n"), std::string::npos)
        << mime.output << text;

    const ToolRun launched = run("gio launch " + shellQuoted(entry) + " " + shellQuoted(container));
    EXPECT_EQ(launched.status, 0) << launched.output << text;
    EXPECT_EQ(argvWritten(argvFile), (std::vector<std::string>{program, container})) << text;

    // xdg-open without a known desktop splits the Exec line on spaces itself and knows no quotes;
    // a bare path is what it can start.
    if (place.bare && fs::exists("/usr/bin/xdg-open")) {
      std::filesystem::remove(argvFile);
      std::filesystem::remove(argvFile + ".done");
      const ToolRun opened = run("xdg-open " + shellQuoted(container));
      EXPECT_EQ(opened.status, 0) << opened.output << text;
      EXPECT_EQ(argvWritten(argvFile), (std::vector<std::string>{program, container})) << text;
    }
  }
}

TEST(DesktopEntryLaunch, PathsNoEntryCanCarryAreRefused) {
  const std::string refused[] = {
      "/opt/a\nb/Qelvarin5.0",
      "/opt/a\tb/Qelvarin5.0",
      "/opt/a\rb/Qelvarin5.0",
      "/opt/a\x7f/Qelvarin5.0",
      "/opt/\xff/Qelvarin5.0",
      "/opt/\xc3/Qelvarin5.0",
      "/opt/\xc0\xaf/Qelvarin5.0",      // an overlong '/'
      "/opt/\xed\xa0\x80/Qelvarin5.0",  // a surrogate
      "/opt/\xc2\x85/Qelvarin5.0",      // C1 next line
      "",
  };
  for (const std::string& path : refused) {
    EXPECT_EQ(lcwExecValue(path), "") << path;
    EXPECT_EQ(lcwDesktopEntry(path), "") << path;
  }
  // Four-byte characters are text like any other.
  EXPECT_EQ(lcwExecValue("/opt/\xf0\x9f\x94\x92/Qelvarin5.0"),
            "/opt/\xf0\x9f\x94\x92/Qelvarin5.0 %f");
}

}  // namespace
}  // namespace qelvarin
