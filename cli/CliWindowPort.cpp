#include "cli/CliWindowPort.h"

#include <unistd.h>

#include "cli/StopSignal.h"
#include "cli/TerminalText.h"
#include "operations/OperationTexts.h"
#include "operations/OutcomeTexts.h"

namespace qelvarin::cli {

namespace {

// The window's notice that the list is made on first use reads, between the lines of a lock, like
// a failure; here it says what happens.
std::string listNote(const std::string& programDirectory) {
  return "注意：还没有加密文件列表，现在新建：" + programDirectory + "/已加密库.EDB";
}

}  // namespace

CliWindowPort::CliWindowPort(ProgressLine& progress, bool quiet)
    : progress_(progress), quiet_(quiet) {}

void CliWindowPort::prepare(const std::string& argument) {
  argument_ = argument;
  worst_ = ExitStatus::Done;
}

std::string CliWindowPort::aboutFile(const std::string& text,
                                     const std::vector<std::string>& namedPaths) const {
  if (!namingFiles_ || argument_.empty()) return text;
  // The file's folder, its container and the working names made beside them all begin with the
  // folder's path: a container's messages may name its folder, a folder's its container.
  const std::string lcw = ".lcw";
  std::string stem = argument_;
  while (stem.size() > 1 && stem.back() == '/') stem.pop_back();
  if (stem.size() > lcw.size() && stem.compare(stem.size() - lcw.size(), lcw.size(), lcw) == 0) {
    stem.resize(stem.size() - lcw.size());
  }
  for (const std::string& named : namedPaths) {
    if (named.compare(0, stem.size(), stem) == 0) return text;
  }
  return "“" + argument_ + "”：" + text;
}

void CliWindowPort::say(const std::string& text) {
  progress_.clear();
  // A message is one line: the names in it come from anywhere and are shown, never obeyed.
  std::string line = TerminalText::escaped(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

MessageAnswer CliWindowPort::showMessage(const MessageRequest& request) {
  // Only the list procedures show messages of their own here, and they tell only of failures.
  worst_ = ExitStatus::Failed;
  say(aboutFile(request.text));
  return MessageAnswer::Ok;
}

MessageAnswer CliWindowPort::tell(const Outcome& outcome, const MessageRequest& request) {
  if (outcome.kind == OutcomeKind::Unlocked) {
    // The only question asks whether to open the restored folder. The answer lets the operation
    // go on to "open" it, which prints its path instead (CliPlatform); the question itself is left
    // out of the line.
    if (!quiet_) {
      say(aboutFile(texts::unlockDone(outcome.container), OutcomeTexts::namedPaths(outcome)));
    }
    return MessageAnswer::Yes;
  }
  if (quiet_ && statusOf(outcome.kind) == ExitStatus::Done) return MessageAnswer::Ok;
  say(outcome.kind == OutcomeKind::ListMade
          ? listNote(outcome.path)
          : aboutFile(request.text, OutcomeTexts::namedPaths(outcome)));
  return MessageAnswer::Ok;
}

void CliWindowPort::setStatusText(const std::string& text) {
  progress_.setLabel(text);
}

void CliWindowPort::setProgress(int value) {
  progress_.setPercent(value);
}

// The command's paths and passwords are the operations' arguments: nothing is picked or asked
// here, and a question that came anyway is answered as cancelled.
std::string CliWindowPort::browseForFolder(const std::string&) {
  return std::string();
}

std::string CliWindowPort::chooseFile(FileDialogId, const std::string&, const std::string&) {
  return std::string();
}

bool CliWindowPort::askText(const std::string&, const std::string&, bool, PortSecret&) {
  return false;
}

void CliWindowPort::keepResponsive() {
  progress_.refresh();
}

void CliWindowPort::reportBytes(std::uint64_t done, std::uint64_t total) {
  progress_.setBytes(done, total);
}

bool CliWindowPort::stopRequested() const {
  return StopSignal::requested();
}

}  // namespace qelvarin::cli
