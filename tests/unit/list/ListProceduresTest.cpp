/*
 * Runs the list procedures against a real database file and a fake view, and checks what the user
 * would see and what is stored. Messages and view events go into one shared log, so their relative
 * order can be compared as well as their content. The table-driven cases run some preparing steps,
 * clear the log, run one last step and then compare log, records, grid rows and picture. Separate
 * tests cover reading the selected entry, a database that cannot be opened and one that cannot be
 * created.
 */
#include "list/ListProcedures.h"
#include "operations/ListReportTeller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "list/ListDatabase.h"
#include "support/FakeListView.h"
#include "support/LoggedMessages.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using Texts = std::vector<std::string>;

using test::LoggedMessages;

// The search resumes behind the inserted text, so a directory name that itself contained "{dir}"
// would not be expanded again and the loop ends.
std::string substitute(std::string text, const std::string& dir) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
    text.replace(at, 5, dir);
    at += dir.size();
  }
  return text;
}

Texts substitute(Texts texts, const std::string& dir) {
  for (auto& text : texts) text = substitute(text, dir);
  return texts;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program as start-up leaves it: the view reads "<dir>/已加密库.edb", which may not exist yet.
class ListProceduresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.reload();
    // The reload is recorded in the log too, and has to be dropped so that tests start with no
    // events.
    log.clear();
  }

  // Order matters: messages and view are given log, and context is built from told and view, so
  // each must come after what it uses. The view is given the ".edb" spelling, while file names the
  // ".EDB" one on disk.
  test::TempDir dir;
  Texts log;
  LoggedMessages messages{log};
  test::FakeListView view{dir / "已加密库.edb", &log};
  ListReportTeller told{messages, dir.path()};
  ListContext context{told, view, dir.path()};
  std::string file = dir / "已加密库.EDB";
};

enum class Op { Record, Remove, DeleteSelected, DeleteAll };

struct Step {
  Op op;
  std::string path;  // Record, Remove; "{dir}" stands for the program directory
  int row = 0;       // DeleteSelected: the current row, 0 for none
};

struct ProcedureCase {
  const char* name;
  std::vector<Step> before;  // their events are not checked
  Step last;
  Texts expectedLog;  // messages and view events of the last step, in order
  Texts expectedRecords;
  bool pictureVisible;
  bool fileExists = true;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the whole structure.
void PrintTo(const ProcedureCase& c, std::ostream* out) {
  *out << c.name;
}

// ASCII, so that the byte counts are the same in every encoding.
const std::string kPath200 = "/folder/" + std::string(200 - 8, 'p');
// Must stay above kCases, which copies both strings: within one source file such objects are
// initialised in order of definition. Here 6 + 294 bytes make 300, and above 8 + 192 make 200.
const std::string kPath300 = "/data/" + std::string(300 - 6, 'q');

// Reloads show how the work proceeds. Removing "/x" from "/x", "/x", "/y", "/x" logs three, one
// for each deleted record, then hides the picture; a path that is not listed logs none. Taking
// away the last record shows the picture and reloads once more. "grid:shown" comes from recording
// alone. DeleteAllWithoutTheFile expects the same events as an existing list, and that no file is
// made.
const ProcedureCase kCases[] = {
    {"FirstRecordCreatesTheDatabase",
     {},
     {Op::Record, "{dir}/照片"},
     {"message:{dir}/已加密库不存在", "setDatabaseFile:{dir}/已加密库", "reload", "picture:hidden",
      "grid:shown"},
     {"{dir}/照片"},
     false},
    {"TwoRecordsKeepTheirOrder",
     {{Op::Record, "/b/later"}},
     {Op::Record, "/a/earlier"},
     {"reload", "picture:hidden", "grid:shown"},
     {"/b/later", "/a/earlier"},
     false},
    {"OneRemovalRemovesEveryEqualRecord",
     {{Op::Record, "/x"}, {Op::Record, "/x"}, {Op::Record, "/y"}, {Op::Record, "/x"}},
     {Op::Remove, "/x"},
     {"reload", "reload", "reload", "picture:hidden"},
     {"/y"},
     false},
    {"RemovalComparesLetterCase",
     {{Op::Record, "/data/Photos"}},
     {Op::Remove, "/data/photos"},
     {"picture:hidden"},
     {"/data/Photos"},
     false},
    {"RemovingAnUnlistedFolderChangesNothing",
     {{Op::Record, "/a"}, {Op::Record, "/b"}},
     {Op::Remove, "/c"},
     {"picture:hidden"},
     {"/a", "/b"},
     false},
    {"RemovingTheLastEntryShowsThePicture",
     {{Op::Record, "/only"}},
     {Op::Remove, "/only"},
     {"reload", "picture:shown", "reload"},
     {},
     true},
    {"DeletingTheOnlyEntryShowsThePicture",
     {{Op::Record, "{dir}/文件夹"}},
     {Op::DeleteSelected, "", 1},
     {"deleteRow:1", "reload", "picture:shown", "reload"},
     {},
     true},
    {"DeletingTheSelectedRowKeepsTheOthers",
     {{Op::Record, "/a"}, {Op::Record, "/b"}, {Op::Record, "/c"}},
     {Op::DeleteSelected, "", 2},
     {"deleteRow:2", "reload", "picture:hidden"},
     {"/a", "/c"},
     false},
    {"DeletingWithNoCurrentRowDeletesNothing",
     {{Op::Record, "/a"}, {Op::Record, "/b"}},
     {Op::DeleteSelected, "", 0},
     {"reload", "picture:hidden"},
     {"/a", "/b"},
     false},
    {"DeleteAllShowsTheMessageBeforeThePicture",
     {{Op::Record, "/a"}, {Op::Record, "/b"}},
     {Op::DeleteAll, ""},
     {"reload", "message:先看一下美图", "repaint", "picture:shown"},
     {},
     true},
    {"DeleteAllOnAnEmptyList",
     {{Op::Record, "/a"}, {Op::Remove, "/a"}},
     {Op::DeleteAll, ""},
     {"reload", "message:先看一下美图", "repaint", "picture:shown"},
     {},
     true},
    {"DeleteAllWithoutTheFile",
     {},
     {Op::DeleteAll, ""},
     {"reload", "message:先看一下美图", "repaint", "picture:shown"},
     {},
     true,
     false},
    {"PathOf300BytesIsFoundAgain",
     {{Op::Record, kPath300}, {Op::Record, "/other"}},
     {Op::Remove, kPath300},
     {"reload", "picture:hidden"},
     {"/other"},
     false},
    {"PathOf200BytesIsStoredWhole",
     {{Op::Record, "/other"}},
     {Op::Record, kPath200},
     {"reload", "picture:hidden", "grid:shown"},
     {"/other", kPath200},
     false},
};

class ListProcedureCases : public ListProceduresTest,
                           public ::testing::WithParamInterface<ProcedureCase> {
 protected:
  // Performs one step through the same procedure calls for preparing and final steps. Paths are
  // expanded first, since the temporary directory is not known when kCases is built.
  void run(const Step& step) {
    std::string path = substitute(step.path, dir.path());
    switch (step.op) {
      case Op::Record:
        // A container beside a folder in the program directory, which no list change may touch.
        if (path.rfind(dir.path(), 0) == 0) {
          // The path may lie in a folder that does not exist yet. The container is written before
          // recording, and is remembered so that the test can compare its bytes after the last
          // step.
          std::filesystem::create_directories(std::filesystem::path(path).parent_path());
          writeFile(path + ".lcw", "container");
          containers.push_back(path + ".lcw");
        }
        recordFolder(context, path);
        break;
      case Op::Remove:
        removeFolderEntries(context, path);
        break;
      case Op::DeleteSelected:
        // deleteSelectedEntry receives no row, only the context, so the selection has to be made
        // in the view beforehand.
        view.select(step.row);
        deleteSelectedEntry(context);
        break;
      case Op::DeleteAll:
        deleteAllEntries(context);
        break;
    }
  }
  Texts containers;
};

TEST_P(ListProcedureCases, StepsMessagesAndVisibility) {
  ASSERT_EQ(kPath200.size(), 200u);
  ASSERT_EQ(kPath300.size(), 300u);
  const ProcedureCase& c = GetParam();
  view.setGridVisible(false);  // as start-up leaves it for an empty list
  for (const auto& step : c.before) run(step);
  // Drops the events of the preparing steps and of setGridVisible, leaving expectedLog to describe
  // the last step alone.
  log.clear();
  run(c.last);

  EXPECT_EQ(log, substitute(c.expectedLog, dir.path()));
  const Texts records = substitute(c.expectedRecords, dir.path());
  EXPECT_EQ(ListDatabase::readAllPaths(file), records);
  EXPECT_EQ(view.rows, records) << "the grid shows the file as it is now";
  EXPECT_EQ(view.pictureVisible, c.pictureVisible);
  // readAllPaths gives an empty result both for an empty list and for a missing file, so existence
  // is checked separately. The column count tells the two apart in the view: 1 with a file, 0
  // without.
  EXPECT_EQ(ListDatabase::exists(file), c.fileExists);
  EXPECT_EQ(view.columnCount(), c.fileExists ? 1 : 0);
  for (const auto& container : containers) {
    EXPECT_EQ(readFile(container), "container") << container;
  }
}

// GoogleTest requires unique parameter names made of ASCII letters, digits and underscores, so a
// new case needs such a name.
INSTANTIATE_TEST_SUITE_P(List, ListProcedureCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListProceduresTest, ReadSelectedEntryGivesTheCurrentCell) {
  // No database exists yet, so the result is nullopt with a message. With a list but no current
  // row, the Case{0, ""} below, it is an empty string and no message.
  EXPECT_EQ(readSelectedEntry(context), std::nullopt);
  EXPECT_EQ(log, Texts{"message:打开已加密库失败！"});

  for (const char* path : {"/a", "/文件夹/b", "/c"}) recordFolder(context, path);
  struct Case {
    int row;
    std::string text;
  };
  // Rows count from 1: after three recordings row 2 is "/文件夹/b" and row 3 is "/c".
  for (const Case& c : {Case{2, "/文件夹/b"}, Case{3, "/c"}, Case{0, ""}}) {
    log.clear();
    view.select(c.row);
    EXPECT_EQ(readSelectedEntry(context), c.text) << c.row;
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(ListDatabase::readAllPaths(file).size(), 3u);
}

// A database name that exists but cannot be opened as the list: every procedure reports what
// the program would, and the thing at that name is never replaced.
TEST_F(ListProceduresTest, UnopenableDatabaseFile) {
  struct Case {
    const char* what;
    void (*make)(const std::string& file);
  };
  const Case cases[] = {
      {"directory", [](const std::string& f) { std::filesystem::create_directory(f); }},
      {"text file", [](const std::string& f) { writeFile(f, "notes"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir here;
    // Each case gets its own log, view and context bound to its own directory; the fixture's
    // objects are not used here.
    Texts events;
    LoggedMessages loggedMessages{events};
    test::FakeListView listView{here / "已加密库.edb", &events};
    ListReportTeller toldHere{loggedMessages, here.path()};
    ListContext ctx{toldHere, listView, here.path()};
    const std::string target = here / "已加密库.EDB";
    c.make(target);

    recordFolder(ctx, "/f");
    // Something exists at the name, so there is no message about a missing database and no attempt
    // to create one. Recording carries on after each failure and still refreshes the view, which
    // has no rows and shows the picture.
    EXPECT_EQ(events, (Texts{"message:打开数据库不成功", "message:置当前库失败",
                             "message:加记录不成功", "reload", "picture:shown"}));
    events.clear();
    removeFolderEntries(ctx, "/f");
    // Removal stops at the failed open: one message, and no view event.
    EXPECT_EQ(events, Texts{"message:打开数据库失败"});
    events.clear();
    // With a row selected, the failure below comes from the database and not from a missing
    // selection. No "deleteRow" event is logged.
    listView.select(1);
    deleteSelectedEntry(ctx);
    EXPECT_EQ(events, Texts{"message:打开已加密库失败！"});
    events.clear();
    EXPECT_EQ(readSelectedEntry(ctx), std::nullopt);
    EXPECT_EQ(events, Texts{"message:打开已加密库失败！"});
    events.clear();
    deleteAllEntries(ctx);
    // The same events as for a list that opens; the failure to open is not reported.
    EXPECT_EQ(events, (Texts{"reload", "message:先看一下美图", "repaint", "picture:shown"}));

    // The type must be unchanged in both cases: still a directory in the first, still not one in
    // the second, where the content is compared as well.
    EXPECT_EQ(std::filesystem::is_directory(target), std::string(c.what) == "directory");
    if (!std::filesystem::is_directory(target)) {
      EXPECT_EQ(readFile(target), "notes");
    }
  }
}

TEST_F(ListProceduresTest, CreateFailureRecordsNothing) {
  // The program directory is a regular file, so nothing can be made inside it (ENOTDIR).
  const std::string notADirectory = dir / "program";
  writeFile(notADirectory, "x");
  test::FakeListView listView{notADirectory + "/已加密库.edb", &log};
  ListReportTeller toldThere{messages, notADirectory};
  ListContext ctx{toldThere, listView, notADirectory};
  recordFolder(ctx, "/f");
  // The missing database is announced first, then the failed creation ends the procedure: no
  // reload and no change of picture or grid, unlike the failed open in UnopenableDatabaseFile.
  EXPECT_EQ(log,
            (Texts{"message:" + notADirectory + "/已加密库不存在", "message:创建数据库失败！"}));
  EXPECT_EQ(readFile(notADirectory), "x");
}

}  // namespace
}  // namespace qelvarin
