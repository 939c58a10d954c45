/*
 * Checks the files that tie ".lcw" to the program: the MIME package, the desktop entry and the
 * icon. The tests point HOME and XDG_DATA_HOME into temporary directories, call the writers and
 * read the results back as plain text.
 */
#include "platform/Association.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "FolderTree.h"
#include "OperationFixture.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Uses EXPECT because ASSERT cannot stand in a function that returns a value; a failed read names
// the path and the test goes on.
std::string read(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(fs::readWholeFile(path, bytes)) << path;
  return bytes;
}

TEST(Association, WritesTheMimePackageAndDesktopEntryUnderXdgDataHome) {
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  // Quotes, dollars, percents and backslashes must survive the desktop entry's two escapings.
  const std::string program = dir / "装 在\"这$里%\\";
  ASSERT_TRUE(writeLcwAssociation(program));

  std::string mime = read(dir / "data/mime/packages/qelvarin-lcw.xml");
  EXPECT_NE(mime.find("<glob pattern=\"*.lcw\"/>"), std::string::npos);
  EXPECT_NE(mime.find("type=\"application/x-qelvarin-lcw\""), std::string::npos);

  std::string entry = read(dir / "data/applications/qelvarin-lcw.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  // Quoting puts a backslash before the quote, dollar and backslash; the entry's string escaping
  // then doubles all backslashes. So the quote and dollar get two in front, the one backslash
  // becomes four, and the percent is doubled.
  const std::string escapedDir = dir.path() + "/装 在\\\\\"这\\\\$里%%\\\\\\\\";
  EXPECT_NE(entry.find("Exec=\"" + escapedDir + "/Qelvarin5.0\"\n"), std::string::npos) << entry;
  // Icon is not a command line, so only the string escaping applies: the backslash doubles, while
  // quote, dollar and percent stay.
  EXPECT_NE(entry.find("Icon=" + dir.path() + "/装 在\"这$里%\\\\/13668.ico\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=application/x-qelvarin-lcw;\n"), std::string::npos);
  // Written in place atomically: no temporary files stay beside them.
  for (const char* sub : {"/data/mime/packages", "/data/applications"}) {
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + sub), {}), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "home/.local"));
}

TEST(Association, FallsBackToTheHomeDataDirectory) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  // An empty or relative value counts as unset.
  for (const char* value : {"", "relative/path"}) {
    ScopedEnv data("XDG_DATA_HOME", value);
    EXPECT_EQ(xdgDataHome(), dir.path() + "/.local/share") << value;
  }
  ASSERT_TRUE(writeLcwAssociation("/opt/q"));
  EXPECT_TRUE(fs::exists(dir / ".local/share/applications/qelvarin-lcw.desktop"));
}

TEST(Association, ReportsAFileThatCannotBeWritten) {
  TempDir dir;
  test::writeFile(dir / "plain file", "x");
  // A directory cannot be made below a regular file, so writing fails whatever the user's rights.
  ScopedEnv data("XDG_DATA_HOME", dir / "plain file/below");
  EXPECT_FALSE(writeLcwAssociation("/opt/q"));
}

TEST(Association, TheIconIsWrittenOnlyWhenMissing) {
  TempDir dir;
  ASSERT_TRUE(writeAssociationIconIfMissing(dir.path(), "ICON BYTES"));
  EXPECT_EQ(read(dir / "13668.ico"), "ICON BYTES");
  test::writeFile(dir / "13668.ico", "the user's own icon");
  // An existing icon counts as success, and its bytes stay.
  ASSERT_TRUE(writeAssociationIconIfMissing(dir.path(), "ICON BYTES"));
  EXPECT_EQ(read(dir / "13668.ico"), "the user's own icon");
  // Here the directory given is itself a file, so no icon can exist or be created in it.
  EXPECT_FALSE(writeAssociationIconIfMissing(dir / "13668.ico", "x"));
}

}  // namespace
}  // namespace qelvarin
