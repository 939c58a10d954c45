/*
 * Runs one parsed command and turns its result into the process's exit status. runCommandLine
 * parses the arguments, sets up stop signals and builds the application, whose run chooses the
 * command: those that need no password come first, the others start only if one can be read. Lock,
 * unlock, passwd and remember hand their outcomes to tell, which prints them and yields a status,
 * while the forget commands reload the list and judge by what is left in it. The list view is a
 * copy in memory, so commands reload it before relying on its rows.
 */
#include "cli/CliApplication.h"

#include <unistd.h>

#include <cstdio>

#include "cli/BackupCommands.h"
#include "cli/InspectCommands.h"
#include "cli/PathArgument.h"
#include "cli/StopSignal.h"
#include "cli/TerminalText.h"
#include "list/ListProcedures.h"
#include "operations/ChangePassword.h"
#include "operations/DeferredMessages.h"
#include "operations/ListReportTeller.h"
#include "operations/LockFolder.h"
#include "operations/Operations.h"
#include "operations/OutcomeTexts.h"
#include "operations/RememberContainer.h"
#include "operations/UnlockContainer.h"
#include "platform/FileSystem.h"

namespace qelvarin::cli {

namespace {

constexpr char kPasswordPrompt[] = "请输入密码：";
constexpr char kRepeatPrompt[] = "请再次输入密码：";
constexpr char kListedPrompt[] = "欲解密所选文件，请先输入密码：";
constexpr char kOldPrompt[] = "请输入原密码：";
constexpr char kNewPrompt[] = "请输入新密码：";
constexpr char kNewRepeatPrompt[] = "请再次输入新密码：";

// A stopped run reports 128 plus the signal number, as shells do: SIGTERM, 15, gives 143. When no
// signal was recorded 2 stands in, the number of SIGINT, which gives 130.
int processStatus(ExitStatus status) {
  if (status != ExitStatus::Stopped) return static_cast<int>(status);
  int signal = StopSignal::signalNumber();
  return 128 + (signal != 0 ? signal : 2);
}

void printUsageError(const std::string& error) {
  std::fprintf(stderr, "qelvarin: %s\n用 qelvarin --help 查看用法。\n",
               TerminalText::escaped(error).c_str());
}

}  // namespace

// Members are built in the order the class declares them, not the order written here. window_
// refers to progress_ and view_ asks platform_ for its directory, so both must stay declared after
// what they use.
CliApplication::CliApplication(const Command& command)
    : command_(command),
      // A listing's lines would run through the progress line: contents shows none.
      progress_(STDERR_FILENO,
                !command.quiet && command.kind != CommandKind::Contents && ::isatty(STDERR_FILENO)),
      window_(progress_, command.quiet),
      view_(platform_.programDirectory() + "/已加密库"),
      passwords_(command.passwordFd) {
  window_.setNamingFiles(command.paths.size() > 1);
  platform_.setNullSeparated(command.nullSeparated);
}

// An interrupted entry prints nothing and gives Stopped; the other failures print their reason and
// give Usage. On success failure keeps the value the caller gave it.
bool CliApplication::ask(const std::string& prompt, SecretString& secret, ExitStatus& failure) {
  switch (passwords_.read(prompt, secret)) {
    case TerminalPassword::Result::Read:
      return true;
    case TerminalPassword::Result::NoTerminal:
      window_.say(
          "没有终端可以输入密码：请在终端里运行，或用 --password-fd N 从描述符 N 读入一行密码。");
      failure = ExitStatus::Usage;
      return false;
    case TerminalPassword::Result::Interrupted:
      failure = ExitStatus::Stopped;
      return false;
    case TerminalPassword::Result::TooLong:
      window_.say("密码太长。");
      failure = ExitStatus::Usage;
      return false;
    case TerminalPassword::Result::ReadFailed:
      window_.say("不能从描述符 " + std::to_string(command_.passwordFd) + " 读入密码。");
      failure = ExitStatus::Usage;
      return false;
  }
  return false;
}

ExitStatus CliApplication::run() {
  // These commands work without a terminal or a password descriptor, so they are handled before
  // the check below.
  switch (command_.kind) {
    case CommandKind::Help:
      std::fputs(helpText().c_str(), stdout);
      return ExitStatus::Done;
    case CommandKind::Version:
      std::puts("qelvarin 5.0");
      return ExitStatus::Done;
    case CommandKind::List:
      return list();
    case CommandKind::Forget:
      return forget();
    case CommandKind::ForgetAll:
      return forgetAll();
    case CommandKind::Remember:
      return remember();
    default:
      break;
  }
  // Everything below may ask for a password: without a way to read one nothing starts.
  if (!passwords_.available()) {
    ExitStatus failure = ExitStatus::Usage;
    SecretString unused;
    // Called only so that ask prints the reason and picks the status; no password is expected.
    ask("", unused, failure);
    return failure;
  }
  switch (command_.kind) {
    case CommandKind::Lock:
      return lock();
    case CommandKind::Unlock:
      return unlock();
    case CommandKind::UnlockListed:
      return unlockListed();
    case CommandKind::BackupPassword:
      return BackupCommands(*this).storePassword();
    case CommandKind::Backup:
      // front needs at least one path, which the parsed command has to bring.
      return BackupCommands(*this).makeBackup(command_.paths.front());
    case CommandKind::Passwd:
      return passwd();
    case CommandKind::Check:
    case CommandKind::Contents:
      return InspectCommands(*this).run(command_);
    default:
      return ExitStatus::Usage;
  }
}

// One pair of passwords serves all the folders. The two entries are not compared here but go to
// lockFolder as typed.
ExitStatus CliApplication::lock() {
  SecretString password, repeat;
  ExitStatus failure = ExitStatus::Failed;
  if (!ask(kPasswordPrompt, password, failure) || !ask(kRepeatPrompt, repeat, failure)) {
    return failure;
  }
  OperationContext context{window_, view_, platform_};
  ExitStatus worst = ExitStatus::Done;
  for (const auto& path : command_.paths) {
    // Each folder is its own operation; a stop ends the ones not yet begun.
    if (StopSignal::requested()) return ExitStatus::Stopped;
    // Rereads the list file, so that what one folder changed in it is there for the next.
    view_.reload();
    const std::string folder = absolutePath(path);
    window_.prepare(folder);
    // A folder that fails does not end the loop: the worst status so far is kept and the next
    // folder is tried.
    worst = worse(worst, tell(lockFolder(context, password, repeat, folder)));
  }
  return worst;
}

ExitStatus CliApplication::unlock() {
  SecretString password;
  ExitStatus failure = ExitStatus::Failed;
  if (!ask(kPasswordPrompt, password, failure)) return failure;
  // The directory stays empty when the command names none.
  RestorePlace place{std::string(), command_.keep};
  if (!command_.toDirectory.empty()) {
    place.directory = absolutePath(command_.toDirectory);
    // Checked once, before the first container is touched.
    if (!fs::isDirectory(place.directory)) {
      window_.say("“" + place.directory + "”不是一个已有的文件夹。");
      return ExitStatus::Usage;
    }
  }
  OperationContext context{window_, view_, platform_};
  ExitStatus worst = ExitStatus::Done;
  for (const auto& path : command_.paths) {
    if (StopSignal::requested()) return ExitStatus::Stopped;
    view_.reload();
    const std::string container = absolutePath(path);
    window_.prepare(container);
    worst = worse(worst, tell(unlockContainer(context, password, container, place)));
  }
  return worst;
}

ExitStatus CliApplication::tell(const Outcomes& outcomes) {
  OperationContext context{window_, view_, platform_};
  return statusOf(OutcomeTexts::tell(outcomes, context,
                                     [this](const Outcome& outcome, const MessageRequest& said) {
                                       // The answer goes back to the operation's texts: for an
                                       // unlocked container it is Yes, which leads to the folder's
                                       // path being printed.
                                       return window_.tell(outcome, said);
                                     }));
}

ExitStatus CliApplication::passwd() {
  SecretString old, fresh, repeat;
  ExitStatus failure = ExitStatus::Failed;
  if (!ask(kOldPrompt, old, failure)) return failure;
  // From a script the new password comes on a descriptor of its own, read once.
  if (command_.newPasswordFd >= 0) {
    TerminalPassword newPasswords(command_.newPasswordFd);
    if (newPasswords.read(kNewPrompt, fresh) != TerminalPassword::Result::Read) {
      window_.say("不能从描述符 " + std::to_string(command_.newPasswordFd) + " 读入新密码。");
      return ExitStatus::Usage;
    }
    // A script gives the new password once, so the copy lets it pass the comparison below.
    repeat = fresh.clone();
  } else if (!ask(kNewPrompt, fresh, failure) || !ask(kNewRepeatPrompt, repeat, failure)) {
    return failure;
  }
  const std::string container = absolutePath(command_.paths.front());
  window_.prepare(container);
  // Empty passwords are reported before a mismatch, the old one first, and none of these cases
  // reaches changePassword.
  if (old.empty()) return tell({{.kind = OutcomeKind::NoPasswordFirst}});
  if (fresh.empty()) return tell({{.kind = OutcomeKind::NoPassword}});
  if (!(fresh == repeat)) return tell({{.kind = OutcomeKind::PasswordsDiffer}});
  window_.setStatusText("更改密码进度：");
  return tell(changePassword(window_, container, old.view(), fresh.view()));
}

// On success the entry is the view's current row, which is how the list operations learn which one
// is meant.
bool CliApplication::selectEntry() {
  view_.reload();
  // Entries count from 1: with three rows, 1 to 3 are accepted, 0 and 4 refused.
  if (command_.entry < 1 || command_.entry > view_.rowCount()) {
    window_.say("列表里没有第 " + std::to_string(command_.entry) +
                " 项（qelvarin list 列出全部）。");
    return false;
  }
  view_.select(command_.entry);
  return true;
}

ExitStatus CliApplication::unlockListed() {
  // A wrong entry number is reported before a password is asked for.
  if (!selectEntry()) return ExitStatus::Usage;
  SecretString password;
  ExitStatus failure = ExitStatus::Failed;
  if (!ask(kListedPrompt, password, failure)) return failure;
  OperationContext context{window_, view_, platform_};
  // With no argument set, the window puts no file name in front of its messages.
  window_.prepare(std::string());
  // Inside the class the bare name would find this member function, so the operation is named with
  // its namespace.
  return tell(qelvarin::unlockListed(context, &password));
}

ExitStatus CliApplication::list() {
  view_.reload();
  // A column count above zero means the list file exists, so this is a file that could not be
  // read. A missing file is just an empty list and ends with Done.
  if (!view_.readable() && view_.columnCount() > 0) {
    window_.say("打开已加密库失败！");
    return ExitStatus::Failed;
  }
  int number = 0;
  for (const auto& entry : view_.entries()) {
    // --null: the path byte for byte, for scripts.
    const std::string line =
        std::to_string(++number) + '\t' +
        (command_.nullSeparated ? entry + '\0' : TerminalText::escaped(entry) + '\n');
    // Written by length, because with --null the line ends in a NUL that fputs would leave out.
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return ExitStatus::Done;
}

ExitStatus CliApplication::forget() {
  if (!selectEntry()) return ExitStatus::Usage;
  const int before = view_.rowCount();
  window_.prepare(std::string());
  ListReportTeller told(window_, platform_.programDirectory());
  deleteSelectedEntry(ListContext{told, view_, platform_.programDirectory()});
  view_.reload();
  // Success is measured in the file itself: with five rows before, the reload must find exactly
  // four.
  if (view_.rowCount() != before - 1) {
    window_.say("没能从列表删除第 " + std::to_string(command_.entry) + " 项。");
    return ExitStatus::Failed;
  }
  return window_.worstMessage();
}

ExitStatus CliApplication::forgetAll() {
  view_.reload();
  if (view_.columnCount() == 0) return ExitStatus::Done;  // no list yet: nothing to remove
  window_.prepare(std::string());
  // Its only message uncovers the window's picture: a terminal has nothing to show.
  DeferredMessages aboutThePicture;
  deleteAllEntries(ListContext{aboutThePicture, view_, platform_.programDirectory()});
  view_.reload();
  // A failed read also leaves zero rows, so the count proves nothing unless the list was readable.
  if (!view_.readable() || view_.rowCount() != 0) {
    window_.say("没能清空列表。");
    return ExitStatus::Failed;
  }
  return window_.worstMessage();
}

ExitStatus CliApplication::remember() {
  OperationContext context{window_, view_, platform_};
  ExitStatus worst = ExitStatus::Done;
  for (const auto& path : command_.paths) {
    view_.reload();
    // Sets the file that messages name and clears the worst status left from the path before.
    window_.prepare(absolutePath(path));
    worst = worse(worst, tell(rememberContainer(context, absolutePath(path))));
  }
  return worst;
}

int runCommandLine(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  auto command = parseCommandLine(arguments, error);
  if (!command) {
    printUsageError(error);
    return static_cast<int>(ExitStatus::Usage);
  }
  // Installed before the application exists, so a stop is already handled when the first command
  // step runs.
  StopSignal::install(::isatty(STDERR_FILENO) != 0);
  CliApplication application(*command);
  return processStatus(application.run());
}

}  // namespace qelvarin::cli
