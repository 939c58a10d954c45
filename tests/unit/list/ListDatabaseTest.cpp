/*
 * Exercises ListDatabase on real files in a temporary directory: naming, creation, aliases, the
 * record cursor, deletion and exact text matching. The fixture holds one instance, and openWith
 * takes it through create, open, addEntry and goToFirst. What that instance did is then checked
 * from outside by static functions such as readAllPaths, which take a file name and need no opened
 * list. Order matters, because cursor calls act on the current record of the current database, and
 * adding, searching, purging and closing change what is current.
 */
#include "list/ListDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using Paths = std::vector<std::string>;

// The stream is a temporary destroyed at the end of the statement, so the bytes are flushed and
// the file is closed before the function returns. Existing content is replaced.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// sqlite3_open accepts a path with no file yet, so the CREATE TABLE statement yields a genuine
// SQLite file that open can refuse only for its table layout.
void runSql(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class ListDatabaseTest : public ::testing::Test {
 protected:
  // A database holding `paths`, opened without alias and current.
  void openWith(const Paths& paths) {
    ASSERT_TRUE(db.create(name));
    ASSERT_TRUE(db.open(name));
    for (const auto& path : paths) ASSERT_TRUE(db.addEntry(path));
    // addEntry leaves the new record current, so without this step a test would start on the last
    // path instead of the first.
    ASSERT_TRUE(db.goToFirst());
  }

  // Declaration order matters: name and file are built from dir, and db, declared last, is
  // destroyed while dir still exists. name has no extension; file is the spelling found on disk.
  test::TempDir dir;
  std::string name = dir / "已加密库";
  std::string file = dir / "已加密库.EDB";
  ListDatabase db;
};

TEST_F(ListDatabaseTest, TheThreeNamesReachOneFile) {
  // A missing extension and "edb" in any of these letter cases lead to ".EDB", so callers may mix
  // the spellings without addressing different files.
  for (const char* suffix : {"/已加密库", "/已加密库.edb", "/已加密库.EDB", "/已加密库.Edb"}) {
    EXPECT_EQ(ListDatabase::resolveFileName(dir.path() + suffix), file) << suffix;
  }
  // Only the base name counts: a dot in a directory is no extension, other extensions stay.
  EXPECT_EQ(ListDatabase::resolveFileName("/a.b/已加密库"), "/a.b/已加密库.EDB");
  EXPECT_EQ(ListDatabase::resolveFileName("/d/list.db"), "/d/list.db");

  ASSERT_TRUE(db.create(dir / "已加密库.edb"));
  EXPECT_TRUE(ListDatabase::exists(name));
  EXPECT_EQ(ListDatabase::tryReadAllPaths(name), Paths{});  // readable, and empty
  ASSERT_TRUE(db.open(name));
  ASSERT_TRUE(db.addEntry("/x"));
  db.close();
  EXPECT_EQ(ListDatabase::readAllPaths(dir / "已加密库.EDB"), Paths{"/x"});
  EXPECT_EQ(ListDatabase::readAllPaths(dir / "已加密库.edb"), Paths{"/x"});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Created as ".edb" and opened without an extension, the database is still a single directory
  // entry, with no second spelling and no helper file beside it.
  EXPECT_EQ(names, Paths{"已加密库.EDB"});
}

TEST_F(ListDatabaseTest, CreateNeverReusesAnExistingFile) {
  writeFile(file, "my notes");
  EXPECT_FALSE(db.create(name));
  // EEXIST is how a caller tells "something is already there" from other failures; it is the same
  // for a foreign file here and for a valid database below.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(file), "my notes");
  EXPECT_EQ(dir.names(), Paths{"已加密库.EDB"});

  std::filesystem::remove(file);
  openWith({"/kept"});
  db.close();
  EXPECT_FALSE(db.create(name));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ListDatabase::readAllPaths(name), Paths{"/kept"});

  // A parent that is a regular file (ENOTDIR) fails and leaves nothing behind.
  writeFile(dir / "plain", "x");
  EXPECT_FALSE(db.create(dir / "plain/已加密库"));
}

// A failed step leaves no list and no private file: the next lock makes the list afresh.
TEST_F(ListDatabaseTest, CreateLeavesNothingWhenAStepFails) {
  struct Case {
    const char* what;
    fs::FaultPlan faults;
  };
  const Case cases[] = {
      {"write", {.failWritesAfterBytes = 100}},
      {"fsync", {.failFsync = true}},
      {"link", {.failRename = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory for each case keeps a leftover of one failed step from affecting the next.
    test::TempDir here;
    fs::setFaultsForTesting(c.faults);
    EXPECT_FALSE(ListDatabase().create(here / "已加密库"));
    // A failed write, fsync or link must not look like an existing database, which is what EEXIST
    // reports.
    EXPECT_NE(errno, EEXIST);
    // The faults must be off before the second create, which shows that the failed attempt does
    // not block a later one.
    fs::resetFaultsForTesting();
    EXPECT_EQ(here.names(), Paths{});
    ASSERT_TRUE(ListDatabase().create(here / "已加密库"));
    EXPECT_EQ(ListDatabase::tryReadAllPaths(here / "已加密库"), Paths{});
  }
}

TEST_F(ListDatabaseTest, OpenRefusesWhatIsNotAListDatabase) {
  struct Case {
    const char* what;
    void (*make)(const std::string& file);
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"directory", [](const std::string& f) { std::filesystem::create_directory(f); }},
      {"text file", [](const std::string& f) { writeFile(f, "not a database at all\n"); }},
      {"empty file", [](const std::string& f) { writeFile(f, ""); }},
      {"other table", [](const std::string& f) { runSql(f, "CREATE TABLE t(x TEXT)"); }},
      {"extra field",
       [](const std::string& f) { runSql(f, "CREATE TABLE 已加密库(已加密文件列表 TEXT, y)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir here;
    std::string target = here / "已加密库.EDB";
    c.make(target);
    // A new instance has nothing else open, so the calls after the refused open show that it
    // registered no alias and left no current database.
    ListDatabase list;
    EXPECT_FALSE(list.open(here / "已加密库"));
    EXPECT_FALSE(list.makeCurrent("已加密库"));
    EXPECT_FALSE(list.addEntry("/x"));
    EXPECT_EQ(list.readPath(), "");
    // nullopt means the file could not be read as a list; a readable list without records gives an
    // empty vector instead.
    EXPECT_EQ(ListDatabase::tryReadAllPaths(target), std::nullopt);
    EXPECT_FALSE(ListDatabase::deleteRecordAt(target, 1));
  }
}

TEST_F(ListDatabaseTest, DatabaseFileThatIsALinkIsRefusedButALinkedDirectoryIsNot) {
  openWith({"/a"});
  db.close();
  test::TempDir other;
  // The link's target is a valid list, so the refusal is due to the link itself. Below, the same
  // file is reached through a linked parent directory and opens.
  std::filesystem::create_symlink(file, other / "已加密库.EDB");
  EXPECT_FALSE(db.open(other / "已加密库"));

  std::filesystem::create_directory_symlink(dir.path(), other / "linked");
  EXPECT_TRUE(db.open(other / "linked/已加密库"));
  EXPECT_EQ(db.readPath(), "/a");
}

TEST_F(ListDatabaseTest, AliasesAddressOpenDatabases) {
  openWith({"/first"});
  EXPECT_TRUE(db.makeCurrent("已加密库"));  // the base name without extension
  EXPECT_FALSE(db.makeCurrent("已加密"));

  test::TempDir other;
  ASSERT_TRUE(ListDatabase().create(other / "已加密库"));
  // Both files have the base name 已加密库, so the second is given its own alias to be addressed by.
  ASSERT_TRUE(db.open(other / "已加密库.EDB", "其他"));
  EXPECT_EQ(db.readPath(), "");  // the newly opened one is current, and it is empty
  ASSERT_TRUE(db.makeCurrent("已加密库"));
  EXPECT_EQ(db.readPath(), "/first");

  db.close();  // closes only the current one
  // Closing drops the alias and leaves no database current, although 其他 is still open; it has to
  // be chosen with makeCurrent before it can be used.
  EXPECT_FALSE(db.makeCurrent("已加密库"));
  EXPECT_EQ(db.readPath(), "");
  ASSERT_TRUE(db.makeCurrent("其他"));
  ASSERT_TRUE(db.addEntry("/second"));
  db.close();
  db.close();  // nothing open: nothing happens
  EXPECT_EQ(ListDatabase::readAllPaths(other / "已加密库"), Paths{"/second"});
  EXPECT_EQ(ListDatabase::readAllPaths(name), Paths{"/first"});
}

TEST_F(ListDatabaseTest, CursorMovesAsTheRecordOperationsSay) {
  openWith({"/a", "/b", "/a", "/c"});
  EXPECT_EQ(db.readPath(), "/a");  // first record current after open
  ASSERT_TRUE(db.stepForward());
  EXPECT_EQ(db.readPath(), "/b");
  // Searching starts at the current record, not before it.
  ASSERT_TRUE(db.findPath("/a"));
  // From "/b", record 2, the search found the "/a" in record 3, so one step reaches "/c". A search
  // from the top would have found record 1 and stepped to "/b".
  ASSERT_TRUE(db.stepForward());
  EXPECT_EQ(db.readPath(), "/c");
  EXPECT_FALSE(db.findPath("/a"));
  EXPECT_EQ(db.readPath(), "");  // no record left: past the end
  EXPECT_FALSE(db.stepForward());

  // The failed search left the cursor past the end, and going to the first record makes the list
  // usable again.
  ASSERT_TRUE(db.goToFirst());
  ASSERT_TRUE(db.findPath("/b"));
  ASSERT_TRUE(db.addEntry("/d"));
  EXPECT_EQ(db.readPath(), "/d");  // the new record is current
  ASSERT_TRUE(db.goToFirst());
  EXPECT_TRUE(db.findPath("/d"));
  // "/d" was appended as record 5, the last one, so the step fails and also moves the cursor off
  // it.
  EXPECT_FALSE(db.stepForward());
  EXPECT_EQ(db.readPath(), "");
}

TEST_F(ListDatabaseTest, PurgeRemovesMarkedRecordsAndSteppingReachesTheNextOne) {
  openWith({"/a", "/a", "/b"});
  ASSERT_TRUE(db.deleteCurrent());
  EXPECT_EQ(ListDatabase::readAllPaths(name).size(), 3u);  // only marked until purged
  // A marked record is not found again: the search lands on the second "/a", whose successor
  // is "/b".
  ASSERT_TRUE(db.goToFirst());
  ASSERT_TRUE(db.findPath("/a"));
  ASSERT_TRUE(db.stepForward());
  EXPECT_EQ(db.readPath(), "/b");
  ASSERT_TRUE(db.purge());
  EXPECT_EQ(ListDatabase::readAllPaths(name), (Paths{"/a", "/b"}));

  ASSERT_TRUE(db.goToFirst());
  ASSERT_TRUE(db.deleteCurrent());
  ASSERT_TRUE(db.purge());
  EXPECT_EQ(db.readPath(), "");  // the current record is gone
  // After the purge the cursor rests where the removed record was, so a single step gives "/b".
  // Starting from "/b" itself, the step would have passed over it.
  ASSERT_TRUE(db.stepForward());
  EXPECT_EQ(db.readPath(), "/b");
  EXPECT_EQ(ListDatabase::readAllPaths(name), Paths{"/b"});
}

TEST_F(ListDatabaseTest, RemoveAllEmptiesTheFileAndKeepsIt) {
  openWith({"/a", "/b"});
  ASSERT_TRUE(db.removeAll());
  EXPECT_EQ(db.readPath(), "");
  db.close();
  EXPECT_TRUE(ListDatabase::exists(name));
  EXPECT_EQ(ListDatabase::tryReadAllPaths(name), Paths{});  // readable, and empty
  ASSERT_TRUE(db.open(name));
  EXPECT_EQ(db.readPath(), "");
  ASSERT_TRUE(db.addEntry("/c"));
  db.close();
  EXPECT_EQ(ListDatabase::readAllPaths(name), Paths{"/c"});
}

TEST_F(ListDatabaseTest, TextsAreStoredWholeAndMatchedByteForByte) {
  // The lengths are bytes in UTF-8: "/home/用户/" takes 6 + 6 + 1 = 13, leaving 187 letters, and
  // "/数据/" takes 1 + 6 + 1 = 8, leaving 292.
  const std::string p200 = "/home/用户/" + std::string(200 - 13, 'a');
  const std::string p300 = "/数据/" + std::string(300 - 8, 'b');
  ASSERT_EQ(p200.size(), 200u);
  ASSERT_EQ(p300.size(), 300u);
  const Paths stored = {p200,       p300,    "/Photos",   "/photos ", "/it's \"quoted\"",
                        "/50%_off", "/a\nb", "/旅行/2023"};
  openWith(stored);
  db.close();
  EXPECT_EQ(ListDatabase::readAllPaths(name), stored);

  struct Search {
    std::string path;
    bool found;
  };
  // The misses rule out looser matching: other letter case, a missing trailing space, a prefix, or
  // SQL wildcards. As a LIKE pattern "/5_%_off" would match the stored "/50%_off"; compared byte
  // for byte it does not.
  const Search searches[] = {
      {p200, true},       {p300, true},        {"/Photos", true},
      {"/photos", false}, {"/PHOTOS", false},  {p300.substr(0, 200), false},
      {"/50%", false},    {"/5_%_off", false}, {"/旅行/2023", true},
      {"/旅行", false},   {"/a\nb", true},     {"/it's \"quoted\"", true},
  };
  for (const auto& s : searches) {
    // Reopening makes the first record current, so a failed search, which ends past the last
    // record, cannot spoil the next one.
    ASSERT_TRUE(db.open(name));
    EXPECT_EQ(db.findPath(s.path), s.found) << s.path;
    if (s.found) {
      EXPECT_EQ(db.readPath(), s.path);
    }
    db.close();
  }
}

TEST_F(ListDatabaseTest, DeleteRecordAtCountsRowsInRecordOrder) {
  openWith({"/a", "/b", "/c"});
  db.close();
  // Rows count from 1, so with three records both 0 and 4 are out of range and must change
  // nothing.
  EXPECT_FALSE(ListDatabase::deleteRecordAt(name, 0));
  EXPECT_FALSE(ListDatabase::deleteRecordAt(name, 4));
  EXPECT_EQ(ListDatabase::readAllPaths(name).size(), 3u);
  EXPECT_TRUE(ListDatabase::deleteRecordAt(name, 2));
  EXPECT_EQ(ListDatabase::readAllPaths(name), (Paths{"/a", "/c"}));
  // Records added after a deletion still come last.
  ASSERT_TRUE(db.open(name));
  ASSERT_TRUE(db.addEntry("/d"));
  db.close();
  // Rows are counted over the records still present: with "/b" gone, row 3 is "/d". Had the
  // numbers stayed with the records, row 3 would have been "/c".
  EXPECT_TRUE(ListDatabase::deleteRecordAt(name, 3));
  ASSERT_TRUE(db.open(name));
  ASSERT_TRUE(db.addEntry("/e"));
  db.close();
  EXPECT_EQ(ListDatabase::readAllPaths(name), (Paths{"/a", "/c", "/e"}));
}

}  // namespace
}  // namespace qelvarin
