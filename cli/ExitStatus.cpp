#include "cli/ExitStatus.h"

#include <string>
#include <string_view>
#include <vector>

#include "container/ContainerFile.h"
#include "operations/OperationTexts.h"
#include "operations/OutcomeTexts.h"

namespace qelvarin::cli {

namespace {

// Stands for a path inside a message; no path contains it.
constexpr char kHole = '\x1f';
const std::string kHoleText(1, kHole);

// Whether text is the template with every hole filled by some text: the fixed pieces must appear
// in order, the first at the start and the last at the end.
bool fills(std::string_view text, const std::string& pattern) {
  std::vector<std::string_view> pieces;
  std::string_view rest = pattern;
  for (auto at = rest.find(kHole); at != std::string_view::npos; at = rest.find(kHole)) {
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  pieces.push_back(rest);
  if (pieces.size() == 1) return text == pieces.front();
  if (text.substr(0, pieces.front().size()) != pieces.front()) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    auto found = text.find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    at = found + pieces[i].size();
  }
  const auto& last = pieces.back();
  return text.size() >= at + last.size() && text.substr(text.size() - last.size()) == last;
}

struct Known {
  std::string pattern;
  MessageVerdict verdict;
};

const std::vector<Known>& knownMessages() {
  const std::string h = kHoleText;
  const MessageVerdict usage{ExitStatus::Usage, false, false};
  const MessageVerdict wrongPassword{ExitStatus::WrongPassword, false, false};
  const MessageVerdict damaged{ExitStatus::Damaged, false, false};
  const MessageVerdict notice{ExitStatus::Done, false, true};
  static const std::vector<Known> known = {
      {OutcomeTexts::kEnterPassword, usage},
      {OutcomeTexts::kPasswordsDiffer, usage},
      {OutcomeTexts::kEnterPasswordFirst, usage},
      {kWrongPasswordMessage, wrongPassword},
      {"打开备份文件的密码不正确！", wrongPassword},
      {kNotContainerMessage, damaged},
      {kTamperedMessage, damaged},
      // What the container held is no ZIP this program can restore safely.
      {texts::kUnpackDamaged, damaged},
      {texts::kUnpackUnsafe, damaged},
      // The list database is made on first use; the notice says so.
      {h + "/已加密库不存在", notice},
      // The window uncovers its picture when the list is emptied.
      {"先看一下美图", {ExitStatus::Done, false, true, true}},
  };
  return known;
}

int rank(ExitStatus status) {
  switch (status) {
    case ExitStatus::Done:
      return 0;
    case ExitStatus::Refused:
      return 1;
    case ExitStatus::Changed:
      return 2;
    case ExitStatus::WrongPassword:
      return 3;
    case ExitStatus::Usage:
      return 4;
    case ExitStatus::Damaged:
      return 5;
    case ExitStatus::Failed:
      return 6;
    case ExitStatus::Stopped:
      return 7;
  }
  return 6;
}

}  // namespace

MessageVerdict classifyMessage(const MessageRequest& message) {
  if (message.icon == MessageIcon::Information && message.title == "成功") {
    return {ExitStatus::Done, true, false};
  }
  for (const auto& known : knownMessages()) {
    if (fills(message.text, known.pattern)) return known.verdict;
  }
  return {ExitStatus::Failed, false, false};
}

ExitStatus statusOf(OutcomeKind kind) {
  using K = OutcomeKind;
  switch (kind) {
    case K::Locked:
    case K::ListMade:
    case K::ProgramPathNotRegistered:
    case K::AttributesLost:
    case K::Unlocked:
    case K::GrantsToOthers:
    case K::PasswordChanged:
    case K::AlreadyListed:
    case K::Listed:
      return ExitStatus::Done;
    case K::NoPassword:
    case K::PasswordsDiffer:
    case K::NoPasswordFirst:
      return ExitStatus::Usage;
    case K::WrongPassword:
      return ExitStatus::WrongPassword;
    case K::NotAContainer:
    case K::Tampered:
    case K::UnpackDamaged:
    case K::UnpackUnsafe:
      return ExitStatus::Damaged;
    case K::NotAFolder:
    case K::RootFolder:
    case K::HoldsOwnFiles:
    case K::ContainerNameTooLong:
    case K::ContainerExists:
    case K::LeftoverExists:
    case K::EntryCannotBePacked:
    case K::EntryPathTooLong:
    case K::NoSpaceToLock:
    case K::EntryNotKeptExactly:
    case K::FolderAlreadyAtTarget:
    case K::NoRoomToUnpack:
      return ExitStatus::Refused;
    case K::FolderUnreadable:
    case K::EntryUnreadable:
    case K::EntryChanged:
    case K::DiskFullWhilePacking:
    case K::PackingFailed:
    case K::CannotCreateContainer:
    case K::ContainerNotRenamed:
    case K::FolderKeptUnsure:
    case K::FolderNotRemoved:
    case K::ListFailed:
    case K::NoEntrySelected:
    case K::ListedContainerMissing:
    case K::CannotOpenContainer:
    case K::UnsealedNotWritten:
    case K::UnpackDiskFull:
    case K::UnpackNotWritable:
    case K::NoFreshName:
    case K::WorkingDirectoryReplaced:
    case K::RestoredNotDurable:
    case K::RestoredNotRenamed:
    case K::FolderAlreadyThere:
    case K::RestoredFolderUnsure:
    case K::ResealedNotRenamed:
    case K::ContainerReplacedDuringChange:
    case K::ResealedNotDurable:
    case K::NotNamedAsContainer:
      return ExitStatus::Failed;
    case K::FolderChangedWhileLocking:
    case K::ChangesLeftInFolder:
    case K::ContainerReplacedDuringUnlock:
      return ExitStatus::Changed;
    case K::LockStopped:
    case K::UnlockStopped:
    case K::PasswordChangeStopped:
    case K::InspectionStopped:
      return ExitStatus::Stopped;
  }
  return ExitStatus::Failed;
}

bool isSuccess(OutcomeKind kind) {
  return kind == OutcomeKind::Locked || kind == OutcomeKind::Unlocked ||
         kind == OutcomeKind::PasswordChanged || kind == OutcomeKind::AlreadyListed ||
         kind == OutcomeKind::Listed;
}

ExitStatus statusOf(const Outcomes& outcomes) {
  ExitStatus worst = ExitStatus::Done;
  bool succeeded = false;
  for (const Outcome& outcome : outcomes) {
    worst = worse(worst, statusOf(outcome.kind));
    succeeded = succeeded || isSuccess(outcome.kind);
  }
  return worst == ExitStatus::Done && !succeeded ? ExitStatus::Failed : worst;
}

ExitStatus worse(ExitStatus a, ExitStatus b) {
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace qelvarin::cli
