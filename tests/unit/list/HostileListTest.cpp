// List databases made to hurt: each is refused with the list procedures' own messages, within a
// bounded time, and the file is left exactly as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "list/ListDatabase.h"
#include "list/ListProcedures.h"
#include "operations/ListReportTeller.h"
#include "support/BoundedRun.h"
#include "support/FakeListView.h"
#include "support/RecordingMessages.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using namespace std::chrono_literals;

// Never finishes when it runs: counts without end.
constexpr const char* kEndless =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n";

bool makeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  char* error = nullptr;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (error) std::cerr << error << "\n";
  sqlite3_free(error);
  // The close comes first in the condition so that it runs even after a failed step; sqlite3_open
  // usually hands back a handle on failure too, and closing a null one does nothing.
  return sqlite3_close(db) == SQLITE_OK && ok;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct HostileCase {
  const char* label;
  std::string sql;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileCase; without it, a failure would print the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.label;
}

// The accepted shape, one text field in one table, to which several cases add a single forbidden
// thing. Both strings must stay above kCases, which is built from them in order of definition.
const std::string kTable = R"(CREATE TABLE "已加密库"("已加密文件列表" TEXT NOT NULL);)";
const std::string kRow = R"(INSERT INTO "已加密库" VALUES('/data/报表');)";

// The triggers are created after kRow is inserted, so building the database doesn't set off the
// endless one. The delete trigger only selects 1 and is still refused: what counts is that a
// trigger exists, not what it does.
const HostileCase kCases[] = {
    // Reading it at start-up would fill the disk with temporary data, or never end.
    {"recursive view named like the table",
     std::string(R"(CREATE VIEW "已加密库"("已加密文件列表") AS WITH RECURSIVE n(x) AS )") +
         "(SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT randomblob(100000) FROM n " +
         "ORDER BY 1;"},
    // Adding a record would never return.
    {"trigger on insert",
     kTable + kRow + R"(CREATE TRIGGER t AFTER INSERT ON "已加密库" BEGIN SELECT * FROM )" +
         R"((WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) )" +
         "FROM n); END;"},
    {"trigger on delete",
     kTable + kRow + R"(CREATE TRIGGER t BEFORE DELETE ON "已加密库" BEGIN SELECT 1; END;)"},
    {"a view beside the table", kTable + kRow + "CREATE VIEW v AS " + kEndless + ";"},
    {"two fields", R"(CREATE TABLE "已加密库"("已加密文件列表" TEXT, "其他" TEXT);)"},
    {"field of another name", R"(CREATE TABLE "已加密库"("列表" TEXT);)"},
    {"field of another type", R"(CREATE TABLE "已加密库"("已加密文件列表" BLOB);)"},
    {"without rowids",
     R"(CREATE TABLE "已加密库"("已加密文件列表" TEXT PRIMARY KEY) WITHOUT ROWID;)" + kRow},
    {"no list table", R"(CREATE TABLE "其他"("已加密文件列表" TEXT);)"},
};

class HostileListTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  // Must be declared before file, whose initializer uses it.
  test::TempDir dir;
  std::string file = dir / "已加密库.EDB";
};

TEST_P(HostileListTest, RefusedWithTheProceduresMessagesAndLeftAsItWas) {
  ASSERT_TRUE(makeDatabase(file, GetParam().sql));
  const std::string before = readFile(file);
  EXPECT_TRUE(test::finishesWithin(20s, [&] {
    bool ok = true;
    // Collects results instead of stopping, so one run prints each condition that did not hold;
    // the lambda's return value then carries the verdict out.
    auto expect = [&](bool condition, const char* what) {
      if (!condition) std::cerr << "not so: " << what << "\n";
      ok = ok && condition;
    };
    expect(!ListDatabase::tryReadAllPaths(file), "the grid reads no list");
    ListDatabase db;
    expect(!db.open(file), "the database does not open");

    // The messages pile up over the four calls below, so moving a call changes the order the final
    // comparison expects.
    test::RecordingMessages messages;
    test::FakeListView view(dir / "已加密库.edb");
    ListReportTeller told(messages, dir.path());
    ListContext context{told, view, dir.path()};
    recordFolder(context, "/data/新");
    removeFolderEntries(context, "/data/报表");
    view.select(1);
    expect(!readSelectedEntry(context), "no entry is read");
    deleteSelectedEntry(context);
    expect(messages.texts() == std::vector<std::string>{"打开数据库不成功", "置当前库失败",
                                                        "加记录不成功", "打开数据库失败",
                                                        "打开已加密库失败！", "打开已加密库失败！"},
           "the procedures' messages, in order");
    return ok;
  }));
  // Compared byte for byte after all the attempts to read, add and delete, so even a rewrite that
  // kept the same records would show.
  EXPECT_EQ(readFile(file), before) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileListTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.label;
  for (char& c : name) {
    // Test names allow only letters, digits and underscores: "trigger on insert" becomes
    // "trigger_on_insert". Labels must still differ after this, since GoogleTest rejects duplicate
    // names.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// A list that the program made itself still opens and takes records under the same settings.
TEST(HardenedList, OwnListStillWorks) {
  test::TempDir dir;
  ListDatabase db;
  ASSERT_TRUE(db.create(dir / "已加密库"));
  // Opening is a separate step after create, and it is the same call that must fail for the
  // hostile files, so checks made too strict would show here.
  ASSERT_TRUE(db.open(dir / "已加密库"));
  ASSERT_TRUE(db.addEntry("/data/报表"));
  ASSERT_TRUE(db.addEntry(std::string(4000, 'p')));
  // Closed first, so the static read below has to find the records in the file and not through
  // this open object.
  db.close();
  auto paths = ListDatabase::tryReadAllPaths(dir / "已加密库");
  ASSERT_TRUE(paths);
  // Both the order of adding and the full 4000-character entry must survive.
  EXPECT_EQ(*paths, (std::vector<std::string>{"/data/报表", std::string(4000, 'p')}));
}

}  // namespace
}  // namespace qelvarin
