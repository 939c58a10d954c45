#include "cli/CliWindowPort.h"

#include <unistd.h>

#include "cli/StopSignal.h"
#include "cli/TerminalText.h"

namespace qelvarin::cli {

namespace {

// The window's notice that the list is made on first use reads, between the lines of a lock, like
// a failure; here it says what happens.
std::string listNote(const std::string& programDirectory) {
  return "注意：还没有加密文件列表，现在新建：" + programDirectory + "/已加密库.EDB";
}

std::string asNote(const std::string& text) {
  const std::string missing = "/已加密库不存在";
  if (text.size() > missing.size() &&
      text.compare(text.size() - missing.size(), missing.size(), missing) == 0) {
    return listNote(text.substr(0, text.size() - missing.size()));
  }
  return text;
}

PortSecret secretText(const SecretString* secret) {
  return secret != nullptr ? PortSecret(secret->view()) : PortSecret();
}

}  // namespace

CliWindowPort::CliWindowPort(ProgressLine& progress, bool quiet)
    : progress_(progress), quiet_(quiet) {}

void CliWindowPort::prepare(const std::string& argument, const SecretString* password,
                            const SecretString* repeat) {
  argument_ = argument;
  password_ = password;
  repeat_ = repeat;
  worst_ = ExitStatus::Done;
  succeeded_ = false;
}

ExitStatus CliWindowPort::outcome() const {
  if (worst_ == ExitStatus::Done && !succeeded_) return ExitStatus::Failed;
  return worst_;
}

std::string CliWindowPort::aboutFile(const std::string& text) const {
  if (!namingFiles_ || argument_.empty()) return text;
  // A container's messages may name its folder, a folder's its container.
  const std::string lcw = ".lcw";
  std::string stem = argument_;
  while (stem.size() > 1 && stem.back() == '/') stem.pop_back();
  if (stem.size() > lcw.size() && stem.compare(stem.size() - lcw.size(), lcw.size(), lcw) == 0) {
    stem.resize(stem.size() - lcw.size());
  }
  if (text.find("“" + stem) != std::string::npos) return text;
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
  MessageVerdict verdict = classifyMessage(request);
  worst_ = worse(worst_, verdict.status);
  succeeded_ = succeeded_ || verdict.success;
  if (verdict.windowOnly) return MessageAnswer::Ok;
  // The list's notice is about the list, not about the file at hand.
  const std::string note = verdict.informational ? asNote(request.text) : request.text;
  return print(request, verdict.status != ExitStatus::Done, note != request.text ? &note : nullptr);
}

MessageAnswer CliWindowPort::tell(const Outcome& outcome, const MessageRequest& request) {
  const bool error = statusOf(outcome.kind) != ExitStatus::Done;
  if (outcome.kind == OutcomeKind::ListMade) {
    const std::string note = listNote(outcome.path);
    return print(request, error, &note);
  }
  return print(request, error, nullptr);
}

MessageAnswer CliWindowPort::print(const MessageRequest& request, bool error,
                                   const std::string* note) {
  if (request.buttons == MessageButtons::YesNo) {
    // The only question is whether to open the restored folder. The answer lets the operation go
    // on to "open" it, which prints its path instead (CliPlatform); the question itself is left
    // out of the line.
    std::string text = request.text;
    const std::string mark = "！";
    if (auto end = text.rfind(mark); end != std::string::npos) text.resize(end + mark.size());
    if (!quiet_ || error) say(aboutFile(text));
    return MessageAnswer::Yes;
  }
  if (!quiet_ || error) say(note != nullptr ? *note : aboutFile(request.text));
  return MessageAnswer::Ok;
}

PortSecret CliWindowPort::passwordText() const {
  return secretText(password_);
}

PortSecret CliWindowPort::repeatPasswordText() const {
  return secretText(repeat_);
}

PortSecret CliWindowPort::decryptPasswordText() const {
  return secretText(password_);
}

void CliWindowPort::setStatusText(const std::string& text) {
  progress_.setLabel(text);
}

void CliWindowPort::setProgress(int value) {
  progress_.setPercent(value);
}

std::string CliWindowPort::browseForFolder(const std::string&) {
  return argument_;
}

std::string CliWindowPort::chooseFile(FileDialogId, const std::string&, const std::string&) {
  return argument_;
}

bool CliWindowPort::askText(const std::string&, const std::string&, bool, PortSecret& text) {
  // The password was read before the operation started, with the prompt of this box.
  text = secretText(password_);
  return true;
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
