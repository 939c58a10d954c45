// Every outcome an operation returns is worded once: the window shows the very message the
// command line prints, and the command line's exit status comes from the outcome itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>

#include "cli/CliWindowPort.h"
#include "cli/ExitStatus.h"
#include "container/ContainerFile.h"
#include "operations/OperationTexts.h"
#include "operations/OutcomeTexts.h"
#include "support/FakeListView.h"
#include "support/ScriptedWindow.h"
#include "support/TempDir.h"

namespace qelvarin::cli {
namespace {

// What the command line writes to standard error while `print` runs.
template <typename Print>
std::string standardErrorOf(Print print) {
  // Text still buffered from before must reach the real standard error now; flushed after the
  // switch, it would be taken for output of `print`.
  std::fflush(stderr);
  // An unnamed file that vanishes when closed. Unlike a pipe that nobody reads meanwhile, it
  // cannot fill up and block `print`, however much is written.
  std::FILE* captured = std::tmpfile();
  // The switch is made on the descriptor, not on the stream: whatever writes to STDERR_FILENO by
  // number is caught just as output through stdio is. This copy keeps the real target open, so
  // that it can be put back afterwards.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(captured), STDERR_FILENO);
  print();
  // Flushed while the descriptor still points to the temporary file. After the second dup2 the
  // rest would go to the real standard error and be missing from the result.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares its file position with `captured`, so after the writes the
  // position is at the end and a read from there would find nothing.
  std::rewind(captured);
  // `c` is an int so that EOF stays distinct from the byte 0xFF. The bytes are appended as they
  // come, which keeps multi-byte UTF-8 characters whole for the comparisons.
  for (int c = std::fgetc(captured); c != EOF; c = std::fgetc(captured)) text += char(c);
  std::fclose(captured);
  return text;
}

// One row of the table below: an outcome and what each side must make of it. The rows use
// designated initializers, so a field that is not named is left at its default.
struct OutcomeCase {
  Outcome outcome;
  MessageRequest message;  // the box the window shows
  // Expected twice: for the kind by itself, and for a list in which the outcome follows a
  // successful lock.
  ExitStatus status;
  std::string line = {};  // the command line's line, when it is not the message's text
};

// Each row goes through the same steps: told to a window, told to the command line with and
// without quiet, turned into a status, and asked which paths its text shows. Most expected texts
// come from the same `texts::` functions the program has, so those rows check which text is chosen
// and which fields are passed to it; the wording itself is pinned only where a row spells it out.
TEST(OutcomeTexts, WindowAndCommandLineTellEveryOutcomeAlike) {
  using K = OutcomeKind;
  // The expected lines of Unlocked and ListMade spell out this path and `program` as literals, so
  // a change here has to be made there too.
  const std::string path = "/home/我/报表";
  const std::string lcw = path + ".lcw";
  const std::string program = "/opt/程序";
  // A kind has more than one row where its fields change the text: FolderChangedWhileLocking with
  // and without an entry, ChangesLeftInFolder with one entry and with twelve,
  // ContainerReplacedDuringUnlock with and without the path of the other version. The sizes are
  // unsigned shifts: 3u << 30 is 3221225472, which still fits in 32 bits, while 4u << 30 would
  // wrap to 0.
  const std::vector<OutcomeCase> cases = {
      {{.kind = K::NoPassword}, plainMessage("请输入密码！"), ExitStatus::Usage},
      {{.kind = K::PasswordsDiffer},
       plainMessage("两次输入的密码不相同，请重新输入！"),
       ExitStatus::Usage},
      {{.kind = K::NotAFolder, .folder = path},
       errorMessage(texts::notAFolder(path)),
       ExitStatus::Refused},
      {{.kind = K::RootFolder, .folder = "/"},
       errorMessage(texts::rootFolder("/")),
       ExitStatus::Refused},
      {{.kind = K::HoldsOwnFiles, .folder = path, .what = "本软件和它的已加密库"},
       errorMessage(texts::holdsProgram(path)),
       ExitStatus::Refused},
      {{.kind = K::ContainerNameTooLong, .folder = path},
       errorMessage(texts::containerNameTooLong(path)),
       ExitStatus::Refused},
      {{.kind = K::ContainerExists, .folder = path, .container = lcw},
       errorMessage(texts::containerExists(lcw, path)),
       ExitStatus::Refused},
      {{.kind = K::LeftoverExists, .path = path + "压"},
       errorMessage(texts::leftoverExists(path + "压")),
       ExitStatus::Refused},
      {{.kind = K::EntryCannotBePacked, .folder = path, .entry = "管道", .fileType = S_IFIFO},
       plainMessage(texts::entryCannotBePacked(path, "管道", S_IFIFO)),
       ExitStatus::Refused},
      {{.kind = K::EntryPathTooLong, .folder = path, .entry = std::string(5000, 'a')},
       plainMessage(texts::entryPathTooLong(path, std::string(5000, 'a'))),
       ExitStatus::Refused},
      {{.kind = K::NoSpaceToLock, .path = "/home", .needed = 3u << 30, .available = 1u << 30},
       plainMessage(texts::noSpaceToLock(3u << 30, "/home", 1u << 30)),
       ExitStatus::Refused},
      {{.kind = K::EntryNotKeptExactly, .folder = path, .entry = "子/a"},
       plainMessage(texts::entryNotKeptExactly(path, "子/a")),
       ExitStatus::Refused},
      {{.kind = K::FolderUnreadable, .folder = path, .error = EIO},
       plainMessage(texts::folderUnreadable(path, EIO)),
       ExitStatus::Failed},
      {{.kind = K::EntryUnreadable, .folder = path, .entry = "a", .error = EACCES},
       plainMessage(texts::entryUnreadable(path, "a", EACCES)),
       ExitStatus::Failed},
      {{.kind = K::EntryChanged, .folder = path, .entry = "a"},
       plainMessage(texts::entryChanged(path, "a")),
       ExitStatus::Failed},
      {{.kind = K::DiskFullWhilePacking, .folder = path},
       plainMessage(texts::diskFullWhilePacking(path)),
       ExitStatus::Failed},
      {{.kind = K::PackingFailed, .folder = path},
       plainMessage("压缩文件时出错，请重启动本软件！"),
       ExitStatus::Failed},
      {{.kind = K::CannotCreateContainer}, errorMessage("创建加密文件失败！"), ExitStatus::Failed},
      {{.kind = K::ContainerNotRenamed, .folder = path, .container = lcw, .path = path + "压密"},
       errorMessage(texts::containerNotRenamed(path + "压密", lcw, path)),
       ExitStatus::Failed},
      {{.kind = K::FolderChangedWhileLocking, .folder = path, .entry = "子/新.txt"},
       plainMessage(texts::folderChangedWhileLocking(path, "子/新.txt")),
       ExitStatus::Changed},
      {{.kind = K::FolderChangedWhileLocking, .folder = path},
       plainMessage(texts::folderChangedWhileLocking(path, "")),
       ExitStatus::Changed},
      {{.kind = K::LockStopped, .folder = path},
       plainMessage(texts::lockStopped(path)),
       ExitStatus::Stopped},
      {{.kind = K::Locked, .folder = path, .container = lcw},
       {texts::lockSucceeded(path), MessageIcon::Information, "成功", MessageButtons::Ok},
       ExitStatus::Done},
      {{.kind = K::FolderKeptUnsure, .folder = path, .container = lcw},
       plainMessage(texts::folderKeptUnsure(lcw, path)),
       ExitStatus::Failed},
      {{.kind = K::ChangesLeftInFolder, .folder = path, .container = lcw, .entries = {"a"}},
       plainMessage(texts::changesLeftInFolder(path, lcw, {"a"})),
       ExitStatus::Changed},
      {{.kind = K::ChangesLeftInFolder,
        .folder = path,
        .container = lcw,
        .entries = std::vector<std::string>(12, "子/新.txt")},
       plainMessage(
           texts::changesLeftInFolder(path, lcw, std::vector<std::string>(12, "子/新.txt"))),
       ExitStatus::Changed},
      {{.kind = K::FolderNotRemoved, .folder = path},
       plainMessage(texts::folderNotRemoved(path)),
       ExitStatus::Failed},
      // What the list reports; the command line says what the notice means.
      {{.kind = K::ListMade, .path = program},
       plainMessage(program + "/已加密库不存在"),
       ExitStatus::Done,
       "注意：还没有加密文件列表，现在新建：/opt/程序/已加密库.EDB"},
      {{.kind = K::ListNotCreated}, plainMessage("创建数据库失败！"), ExitStatus::Failed},
      {{.kind = K::ListNotOpenedToRecord}, plainMessage("打开数据库不成功"), ExitStatus::Failed},
      {{.kind = K::ListNotCurrentToRecord}, plainMessage("置当前库失败"), ExitStatus::Failed},
      {{.kind = K::ListEntryNotAdded}, plainMessage("加记录不成功"), ExitStatus::Failed},
      {{.kind = K::ListNotOpenedToForget}, plainMessage("打开数据库失败"), ExitStatus::Failed},
      {{.kind = K::ListNotCurrentToForget}, plainMessage("置当前库失败！"), ExitStatus::Failed},
      {{.kind = K::ListNotOpenedToRead}, plainMessage("打开已加密库失败！"), ExitStatus::Failed},
      {{.kind = K::ListEmptied}, plainMessage("先看一下美图"), ExitStatus::Done},
      {{.kind = K::ProgramPathNotRegistered, .path = program},
       plainMessage(texts::programPathNotRegistered(program)),
       ExitStatus::Done},
      {{.kind = K::NoPasswordFirst}, plainMessage("请先输入密码！"), ExitStatus::Usage},
      {{.kind = K::NoEntrySelected},
       plainMessage("请先在列表中单击选定欲解密的文件！"),
       ExitStatus::Failed},
      {{.kind = K::ListedContainerMissing, .container = lcw},
       errorMessage(texts::listedContainerMissing(lcw)),
       ExitStatus::Failed},
      {{.kind = K::FolderAlreadyAtTarget, .folder = "/to/报表", .container = lcw},
       plainMessage(texts::folderAlreadyAtTarget("/to/报表", lcw)),
       ExitStatus::Refused},
      {{.kind = K::CannotOpenContainer},
       errorMessage("打开指定加密文件失败！"),
       ExitStatus::Failed},
      {{.kind = K::NotAContainer}, errorMessage("指定文件不是加密文件！"), ExitStatus::Damaged},
      {{.kind = K::WrongPassword}, errorMessage("不正确的密码！"), ExitStatus::WrongPassword},
      {{.kind = K::Tampered}, errorMessage("文件已经被非法篡改！"), ExitStatus::Damaged},
      {{.kind = K::UnsealedNotWritten}, plainMessage("写到文件失败！"), ExitStatus::Failed},
      {{.kind = K::NoRoomToUnpack, .path = path, .needed = 3u << 30, .available = 1u << 30},
       plainMessage(texts::noRoomToUnpack(3u << 30, 1u << 30, path)),
       ExitStatus::Refused},
      {{.kind = K::UnpackDamaged}, plainMessage(texts::kUnpackDamaged), ExitStatus::Damaged},
      {{.kind = K::UnpackUnsafe}, plainMessage(texts::kUnpackUnsafe), ExitStatus::Damaged},
      {{.kind = K::UnpackDiskFull}, plainMessage(texts::kUnpackDiskFull), ExitStatus::Failed},
      {{.kind = K::UnpackNotWritable, .path = "/home/我"},
       plainMessage(texts::unpackNotWritable("/home/我")),
       ExitStatus::Failed},
      {{.kind = K::NoFreshName, .path = lcw + "8"},
       errorMessage(texts::noFreshName(lcw + "8")),
       ExitStatus::Failed},
      {{.kind = K::WorkingDirectoryReplaced, .path = lcw + "8"},
       plainMessage(texts::workingDirectoryReplaced(lcw + "8")),
       ExitStatus::Failed},
      {{.kind = K::UnlockStopped, .container = lcw},
       plainMessage(texts::unlockStopped(lcw)),
       ExitStatus::Stopped},
      {{.kind = K::RestoredNotDurable, .container = lcw, .path = lcw + "8"},
       plainMessage(texts::restoredNotDurable(lcw + "8", lcw)),
       ExitStatus::Failed},
      {{.kind = K::RestoredNotRenamed, .folder = path, .container = lcw, .path = lcw + "8"},
       plainMessage(texts::restoredNotRenamed(path, lcw + "8", lcw)),
       ExitStatus::Failed},
      {{.kind = K::FolderAlreadyThere, .folder = path, .container = lcw, .path = lcw + "8"},
       plainMessage(texts::folderAlreadyThere(path, lcw + "8", lcw)),
       ExitStatus::Failed},
      {{.kind = K::RestoredFolderUnsure, .folder = path, .container = lcw},
       plainMessage(texts::restoredFolderUnsure(path, lcw)),
       ExitStatus::Failed},
      {{.kind = K::ContainerReplacedDuringUnlock, .folder = path, .container = lcw},
       plainMessage(texts::containerReplacedDuringUnlock(path, lcw, "")),
       ExitStatus::Changed},
      {{.kind = K::ContainerReplacedDuringUnlock,
        .folder = path,
        .container = lcw,
        .path = lcw + "（加密期间的另一版本）"},
       plainMessage(
           texts::containerReplacedDuringUnlock(path, lcw, lcw + "（加密期间的另一版本）")),
       ExitStatus::Changed},
      {{.kind = K::AttributesLost,
        .folder = path,
        .items = {{"", "访问控制列表"}, {"子/a", "扩展属性"}},
        .closed = true},
       plainMessage(
           texts::attributesLost(path, {{"", "访问控制列表"}, {"子/a", "扩展属性"}}, true)),
       ExitStatus::Done},
      // The command line answers yes and leaves the question out of its line.
      {{.kind = K::Unlocked, .folder = path, .container = lcw},
       {texts::unlockSucceeded(lcw), MessageIcon::Information, "成功", MessageButtons::YesNo},
       ExitStatus::Done,
       "创建解密文件“/home/我/报表.lcw”成功！"},
      {{.kind = K::GrantsToOthers, .folder = path, .items = {{"子", "用户“bob”（1001）：读"}}},
       plainMessage(texts::grantsToOthers(path, {{"子", "用户“bob”（1001）：读"}})),
       ExitStatus::Done},
      {{.kind = K::PasswordChangeStopped, .container = lcw},
       plainMessage(texts::passwordChangeStopped(lcw)),
       ExitStatus::Stopped},
      {{.kind = K::ResealedNotRenamed, .container = lcw},
       errorMessage(texts::resealedNotRenamed(lcw)),
       ExitStatus::Failed},
      {{.kind = K::ContainerReplacedDuringChange, .container = lcw, .path = lcw + "新"},
       errorMessage(texts::containerReplacedDuringChange(lcw, lcw + "新")),
       ExitStatus::Failed},
      {{.kind = K::ResealedNotDurable, .container = lcw},
       errorMessage(texts::resealedNotDurable(lcw)),
       ExitStatus::Failed},
      {{.kind = K::PasswordChanged, .container = lcw},
       {texts::passwordChanged(lcw), MessageIcon::Information, "成功", MessageButtons::Ok},
       ExitStatus::Done},
      {{.kind = K::InspectionStopped, .container = lcw},
       plainMessage(texts::inspectionStopped(lcw)),
       ExitStatus::Stopped},
      {{.kind = K::NotNamedAsContainer, .container = path},
       errorMessage(texts::notNamedAsContainer(path)),
       ExitStatus::Failed},
      {{.kind = K::AlreadyListed, .folder = path},
       {texts::alreadyListed(path), MessageIcon::Information, "成功", MessageButtons::Ok},
       ExitStatus::Done},
      {{.kind = K::Listed, .folder = path},
       {texts::listed(path), MessageIcon::Information, "成功", MessageButtons::Ok},
       ExitStatus::Done},
      // Opening a backup: the window only, its boxes titled by the window's default.
      {{.kind = K::BackupPasswordWrong},
       errorMessage("打开备份文件的密码不正确！", ""),
       ExitStatus::WrongPassword},
      {{.kind = K::BackupNotOpened}, errorMessage("打开备份文件失败！", ""), ExitStatus::Failed},
      {{.kind = K::NotABackup}, errorMessage("指定文件不是备份文件！", ""), ExitStatus::Damaged},
      {{.kind = K::BackupOutOfMemory},
       errorMessage("内存不足，无法打开备份文件！", ""),
       ExitStatus::Failed},
      {{.kind = K::BackupTooLarge},
       errorMessage("备份文件太大，无法打开！", ""),
       ExitStatus::Failed},
      {{.kind = K::BackupHoldsNothing},
       errorMessage("备份文件中没有备份的内容！", ""),
       ExitStatus::Failed},
      {{.kind = K::BackupDamaged}, errorMessage("备份文件已经损坏！", ""), ExitStatus::Damaged},
      {{.kind = K::BackupOpened, .path = "/备份/数据.bak"},
       plainMessage("打开加密备份文件成功！"),
       ExitStatus::Done},
      {{.kind = K::BackupNotRemoved, .path = "/备份/数据.bak"},
       plainMessage("删除数据失败！"),
       ExitStatus::Failed},
      {{.kind = K::BackupWrittenBeside, .path = "/备份/数据", .entry = "/备份/数据(2)"},
       plainMessage("“数据”已经存在，备份的内容写入了“数据(2)”。"),
       ExitStatus::Done},
  };
  // A set, because kinds with several rows must count once when the total is compared at the end.
  std::set<OutcomeKind> covered;
  for (const auto& c : cases) {
    // Names the row in a failure report; the checks in the loop are the same lines for every row
    // and would not tell which outcome was wrong.
    SCOPED_TRACE(c.message.text);
    covered.insert(c.outcome.kind);
    // The window shows the message, and only it.
    test::ScriptedWindow window;
    test::FakeListView list;
    test::RecordingPlatform platform("/opt/程序");
    // The window and the terminal get the same list and platform; only the port that receives the
    // message differs, so a difference in the result comes from there.
    OperationContext inWindow{window, list, platform};
    OutcomeTexts::tell({c.outcome}, inWindow);
    // Fatal, because front() on an empty vector is undefined. A failure here ends the test, and
    // the rows after it are not tried.
    ASSERT_EQ(window.messages.shown.size(), 1u);
    // The whole request is compared, not just its text: a right wording in the wrong kind of box
    // is a failure too.
    EXPECT_EQ(window.messages.shown.front(), c.message);
    // The command line prints its text as one line, with --quiet too unless all went well.
    for (bool quiet : {false, true}) {
      // Line and port are made anew for each pass, so nothing the port remembers from the pass
      // without quiet reaches the one with it.
      ProgressLine progress(STDERR_FILENO, false);
      CliWindowPort port(progress, quiet);
      OperationContext onTerminal{port, list, platform};
      const std::string printed = standardErrorOf([&] {
        // The third argument takes the place of the window's own box: it gets the outcome together
        // with its message. The port needs both, since the kind decides whether quiet hides the
        // line and whether a wording of its own replaces the message's text.
        OutcomeTexts::tell({c.outcome}, onTerminal, [&](const Outcome& o, const MessageRequest& m) {
          return port.tell(o, m);
        });
      });
      // Quiet hides only what ends in Done. With quiet, Locked prints nothing, while WrongPassword
      // still prints its line.
      const bool shown = !quiet || c.status != ExitStatus::Done;
      // Equality rather than a search: a second line, a stray control sequence or a lone newline
      // in the hidden case would fail. For ListMade the first pass expects the row's own line, the
      // quiet pass an empty string.
      EXPECT_EQ(printed, shown ? (c.line.empty() ? c.message.text : c.line) + "\n" : "") << quiet;
    }
    EXPECT_EQ(statusOf(c.outcome.kind), c.status);
    // After a lock's success, as the notices and leftovers come.
    const Outcome locked{.kind = K::Locked, .folder = path};
    // The list overload of statusOf, which wants a success among the outcomes. With Locked in
    // front, a mere notice such as ProgramPathNotRegistered gives Done, and a worse outcome still
    // prevails over the success.
    EXPECT_EQ(statusOf(Outcomes{locked, c.outcome}), c.status);
    // Its own success is what the window titles so.
    EXPECT_EQ(isSuccess(c.outcome.kind), c.message.title == "成功");
    // The paths said to be shown are those the text quotes whole, whatever else the outcome holds.
    Outcome filled = c.outcome;
    // Empty fields get paths that no row uses. If namedPaths simply returned every field that is
    // set, these would turn up in its answer although the text does not show them.
    if (filled.folder.empty()) filled.folder = "/其他/文件夹";
    if (filled.container.empty()) filled.container = "/其他/加密.lcw";
    if (filled.path.empty()) filled.path = "/其他/路径";
    // Worded again from the filled copy, because a filled field can change the text: the
    // ContainerReplacedDuringUnlock row without a path now has one and gets the wording that names
    // the other version.
    const std::string text = OutcomeTexts::message(filled).text;
    std::set<std::string> quoted;
    // Only these three fields count as shown paths; `entry`, `entries` and `items` may appear in
    // the text but are not expected from namedPaths.
    for (const std::string* field : {&filled.folder, &filled.container, &filled.path}) {
      // The quotation marks are part of the search, so a path must stand there whole.
      // “/home/我/报表.lcw” contains the folder's path, but the closing mark does not follow it
      // directly, and the folder is not counted.
      if (text.find("“" + *field + "”") != std::string::npos) quoted.insert(*field);
    }
    const std::vector<std::string> named = OutcomeTexts::namedPaths(filled);
    // Compared as sets: order and repetition do not matter, but a path missing on either side
    // does.
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), quoted);
  }
  // Fails when a kind has no row, so a new kind needs one here, and kOutcomeKinds has to keep step
  // with the enumeration.
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(kOutcomeKinds));
}

// Texts that no outcome words stand for nothing: a message the list procedures show on the command
// line is a failure, whatever it says, even one that reads like a success or a notice.
TEST(OutcomeTexts, TheListProceduresMessagesAreFailures) {
  // The first text is word for word that of ListNotOpenedToRead, the second is built like an
  // unlock's success, the third is ListMade's notice. Passed without an outcome, none of them may
  // be recognised by its wording.
  for (const char* text :
       {"打开已加密库失败！", "创建加密文件“/a”成功！", "/opt/程序/已加密库不存在"}) {
    ProgressLine progress(STDERR_FILENO, false);
    // Quiet is on, so the line appears only if the port takes the message for a failure. A new
    // port for each text keeps the Failed of one from standing in for the next.
    CliWindowPort port(progress, true);
    const std::string printed = standardErrorOf([&] { port.showMessage(plainMessage(text)); });
    EXPECT_EQ(printed, std::string(text) + "\n");
    EXPECT_EQ(port.worstMessage(), ExitStatus::Failed);
  }
}

// A kind by itself and a list are judged differently. The table gives ProgramPathNotRegistered and
// AttributesLost the status Done, but a list that holds nothing else has no success in it and must
// come out as Failed.
TEST(OutcomeTexts, OutcomesWithoutTheirSuccessFail) {
  using K = OutcomeKind;
  // An operation that reported nothing has not shown that it succeeded, so an empty list is no
  // Done.
  EXPECT_EQ(statusOf(Outcomes{}), ExitStatus::Failed);
  EXPECT_EQ(statusOf(Outcomes{{.kind = K::ProgramPathNotRegistered}}), ExitStatus::Failed);
  EXPECT_EQ(statusOf(Outcomes{{.kind = K::Locked}, {.kind = K::ListMade}}), ExitStatus::Done);
  EXPECT_EQ(statusOf(Outcomes{{.kind = K::AttributesLost}}), ExitStatus::Failed);
  // The notice stands before the success here, after it in the Locked and ListMade case: the
  // success may be at either place in the list.
  EXPECT_EQ(statusOf(Outcomes{{.kind = K::AttributesLost}, {.kind = K::Unlocked}}),
            ExitStatus::Done);
  // The folder is back, but another container stands at its name.
  EXPECT_EQ(statusOf(Outcomes{{.kind = K::ContainerReplacedDuringUnlock}, {.kind = K::Unlocked}}),
            ExitStatus::Changed);
  // The worst one decides, in the command line's order.
  EXPECT_EQ(
      statusOf(Outcomes{
          {.kind = K::Locked}, {.kind = K::ChangesLeftInFolder}, {.kind = K::FolderNotRemoved}}),
      ExitStatus::Failed);
}

// A lock's success clears the status text and the bar after its box, before any notice that
// follows; an unlock's after the notice of its grants.
TEST(OutcomeTexts, TheSuccessClearsTheBarOnceTold) {
  // `events` is what the window must have recorded, in order: "message:" with the text of a box,
  // "status:" with the new status text. A bare "status:" is therefore the clearing.
  struct Case {
    Outcomes outcomes;
    std::vector<std::string> events;
  };
  // Made from the same values as the fields of the outcomes below; the two must agree for the
  // events to match.
  const std::string question = texts::unlockSucceeded("/a.lcw");
  const std::string grants = texts::grantsToOthers("/a", {{"", "组 7：读"}});
  // In the second case the clearing waits: question, grants, then the clearing, and only then the
  // list's message. Without grants, in the third, it follows the question at once. The last case
  // shows that it is not tied to success alone: NoEntrySelected clears the status after its box
  // too.
  const std::vector<Case> cases = {
      {{{.kind = OutcomeKind::Locked, .folder = "/a"},
        {.kind = OutcomeKind::FolderNotRemoved, .folder = "/a"}},
       {"message:" + texts::lockSucceeded("/a"),
        "status:", "message:" + texts::folderNotRemoved("/a")}},
      {{{.kind = OutcomeKind::Unlocked, .folder = "/a", .container = "/a.lcw"},
        {.kind = OutcomeKind::GrantsToOthers, .folder = "/a", .items = {{"", "组 7：读"}}},
        {.kind = OutcomeKind::ListNotCurrentToForget}},
       {"message:" + question, "message:" + grants, "status:", "message:置当前库失败！"}},
      {{{.kind = OutcomeKind::Unlocked, .folder = "/a", .container = "/a.lcw"}},
       {"message:" + question, "status:"}},
      {{{.kind = OutcomeKind::NoEntrySelected}},
       {"message:请先在列表中单击选定欲解密的文件！", "status:"}},
  };
  for (const auto& c : cases) {
    test::ScriptedWindow window;
    test::FakeListView list;
    test::RecordingPlatform platform("/opt/程序");
    OperationContext context{window, list, platform};
    // The bar stands full, as at the end of a run. Setting it leaves no trace in `events`; the
    // values it is given are followed through `progressHistory` in the password change test.
    window.setProgress(100);
    // No callback is given, so the boxes go to the window itself and end up in `events`.
    OutcomeTexts::tell(c.outcomes, context);
    EXPECT_EQ(window.events, c.events);
  }
}

// An opened backup is deleted once its success is told, before anything after it, and its
// companion after that; a backup that cannot be deleted is told so at once.
TEST(OutcomeTexts, AnOpenedBackupGoesOnceItsSuccessIsTold) {
  // Both rounds share the directory. That works because each one ends with backup and companion
  // gone, which the last two checks confirm.
  const test::TempDir dir;
  for (bool deletable : {true, false}) {
    SCOPED_TRACE(deletable);
    const std::string backup = dir / "数据.bak", companion = dir / "数据.bak.dat";
    // The stream is a temporary: it is closed at the end of the statement, so the file is complete
    // on disk before anything is told.
    std::ofstream(companion) << "c";
    // The failing deletion is brought about by a backup that does not exist. Taking away
    // permissions would not do it for root.
    if (deletable) std::ofstream(backup) << "b";
    std::vector<std::string> seen;
    // Asks the disk each time it is called, so the same test serves during the telling and after
    // it.
    const auto present = [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; };
    test::ScriptedWindow window;
    test::FakeListView list;
    test::RecordingPlatform platform("/opt/程序");
    OperationContext context{window, list, platform};
    // `path` is the backup and `what` its companion. The returned list is kept because it can be
    // longer than the one passed in: a failed deletion adds an outcome of its own.
    const Outcomes told =
        OutcomeTexts::tell({{.kind = OutcomeKind::BackupOpened,
                             .path = backup,
                             .what = companion,
                             .removeBackup = true},
                            {.kind = OutcomeKind::BackupWrittenBeside,
                             .path = dir / "数据",
                             .entry = dir / "数据(2)"}},
                           context, [&](const Outcome&, const MessageRequest& m) {
                             // Notes which files exist at the very moment a message is shown. A
                             // look at the disk afterwards would find both gone and say nothing
                             // about the order.
                             seen.push_back(m.text + (present(backup) ? " +backup" : "") +
                                            (present(companion) ? " +companion" : ""));
                             return MessageAnswer::Ok;
                           });
    // With a backup, the success is told while both files exist, and at the next message both are
    // gone. Without one, "删除数据失败！" comes in between with the companion still there: the companion
    // goes after that message, and goes even though the backup could not be deleted.
    std::vector<std::string> expected = {"打开加密备份文件成功！" +
                                         std::string(deletable ? " +backup" : "") + " +companion"};
    if (!deletable) expected.push_back("删除数据失败！ +companion");
    expected.push_back("“数据”已经存在，备份的内容写入了“数据(2)”。");
    EXPECT_EQ(seen, expected);
    // Two outcomes when the deletion worked, three when BackupNotRemoved was added.
    EXPECT_EQ(told.size(), expected.size());
    EXPECT_FALSE(present(backup));
    EXPECT_FALSE(present(companion));
  }
}

// With several files, a line is about its file: named in front unless the text shows the file, its
// container or folder, or a working name beside them. A field the text does not show counts for
// nothing.
TEST(OutcomeTexts, SeveralFilesNameTheFileOnlyWhereTheTextDoesNot) {
  using K = OutcomeKind;
  const std::string folder = "/数据/报表", lcw = folder + ".lcw";
  // `argument` is the file as given on the command line and is expected in the prefix in just that
  // form.
  struct Case {
    std::string argument;
    Outcome outcome;
    bool prefixed;  // the file named in front
  };
  // WrongPassword holds the container, but its text does not show it, so the prefix is needed. A
  // trailing slash on the argument makes no difference to the match. The working name lcw + "8"
  // points to the file only when it lies beside it: “/目标/报表.lcw8” has the same name in another
  // directory and is prefixed. NoSpaceToLock shows “/数据”, the directory above the folder, which
  // does not tell which folder was meant.
  const std::vector<Case> cases = {
      {lcw, {.kind = K::WrongPassword, .container = lcw}, true},
      {lcw, {.kind = K::UnlockStopped, .container = lcw}, false},
      {lcw + "/", {.kind = K::UnlockStopped, .container = lcw}, false},
      {lcw, {.kind = K::RestoredNotDurable, .container = lcw, .path = lcw + "8"}, false},
      {lcw, {.kind = K::NoFreshName, .path = lcw + "8"}, false},
      {lcw, {.kind = K::NoFreshName, .path = "/目标/报表.lcw8"}, true},
      // Unlocked elsewhere: the text shows only the folder, in the other directory.
      {lcw, {.kind = K::AttributesLost, .folder = "/目标/报表", .items = {{"a", "b"}}}, true},
      {lcw, {.kind = K::AttributesLost, .folder = folder, .items = {{"a", "b"}}}, false},
      {folder, {.kind = K::ContainerExists, .folder = folder, .container = lcw}, false},
      {folder, {.kind = K::LeftoverExists, .path = folder + "压"}, false},
      {folder, {.kind = K::NoSpaceToLock, .path = "/数据", .needed = 9, .available = 1}, true},
      {folder, {.kind = K::ListEntryNotAdded}, true},
  };
  for (const auto& c : cases) {
    // The message goes straight to the port, without OutcomeTexts::tell, so that only the naming
    // of the file is at work.
    const MessageRequest message = OutcomeTexts::message(c.outcome);
    SCOPED_TRACE(message.text);
    ProgressLine progress(STDERR_FILENO, false);
    CliWindowPort port(progress, false);
    // Both calls must come before the telling: this one turns the naming on, and prepare says
    // which argument the following lines are about.
    port.setNamingFiles(true);
    port.prepare(c.argument);
    const std::string printed = standardErrorOf([&] { port.tell(c.outcome, message); });
    EXPECT_EQ(printed, (c.prefixed ? "“" + c.argument + "”：" : "") + message.text + "\n");
  }
}

// A changed password sets the bar back once its success is told; the label stays.
TEST(OutcomeTexts, APasswordChangeClearsTheBarOnly) {
  test::ScriptedWindow window;
  // Label and bar are set as they stand when a change has just finished; without a value in each,
  // "cleared" and "left alone" would look the same.
  window.setStatusText("更改密码进度：");
  window.setProgress(100);
  // This overload needs only the window, as a password change touches neither the list nor the
  // platform here.
  OutcomeTexts::tell({{.kind = OutcomeKind::PasswordChanged, .container = "/a.lcw"}}, window);
  // The history shows the 100 set above and exactly one further value, so the bar is set back once
  // and not moved in between.
  EXPECT_EQ(window.progressHistory, (std::vector<int>{100, 0}));
  EXPECT_EQ(window.status, "更改密码进度：");
}

// The unlock's question opens the folder on yes only.
TEST(OutcomeTexts, TheUnlockOpensTheFolderOnYes) {
  for (MessageAnswer answer : {MessageAnswer::Yes, MessageAnswer::No}) {
    test::ScriptedWindow window;
    // Queued before the telling, because the question is answered while tell runs.
    window.messages.answers.push_back(answer);
    test::FakeListView list;
    test::RecordingPlatform platform("/opt/程序");
    OperationContext context{window, list, platform};
    OutcomeTexts::tell({{.kind = OutcomeKind::Unlocked, .folder = "/a", .container = "/a.lcw"}},
                       context);
    // On yes it is the restored folder that is opened, not the container, and once; on no the
    // platform is not asked to open anything.
    EXPECT_EQ(platform.openedFolders, answer == MessageAnswer::Yes ? std::vector<std::string>{"/a"}
                                                                   : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qelvarin::cli
