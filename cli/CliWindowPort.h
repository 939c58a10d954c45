#pragma once

#include <cstdio>
#include <string>

#include "cli/ExitStatus.h"
#include "cli/ProgressLine.h"
#include "operations/Outcome.h"
#include "operations/WindowPort.h"

namespace qelvarin::cli {

// What the password getters of WindowPort hand out.
using PortSecret = SecretString;

// The main window as a command line plays it for one operation: the password boxes hold what was
// read from the terminal, the folder browser and the file dialog answer with the command's
// argument, messages go to standard error one per line, the bar and label drive the progress
// line. Every message is classified; the worst decides the operation's exit status.
class CliWindowPort : public WindowPort {
 public:
  CliWindowPort(ProgressLine& progress, bool quiet);

  // The answers of the next operation; the secrets must outlive it.
  void prepare(const std::string& argument, const SecretString* password,
               const SecretString* repeat);
  // Prints what an operation returned, as the window would tell it: one line each, the notices
  // and successes left out with --quiet.
  MessageAnswer tell(const Outcome& outcome, const MessageRequest& request);
  // With several files in one call every message about one of them names it.
  void setNamingFiles(bool naming) { namingFiles_ = naming; }
  // The text as the file of the current operation's message: named in front, where it is one of
  // several and the text does not name it already.
  std::string aboutFile(const std::string& text) const;
  // The operation's outcome: its worst message; failed when it showed no success.
  ExitStatus outcome() const;
  // The worst message alone, for the list procedures, which show none on success.
  ExitStatus worstMessage() const { return worst_; }

  MessageAnswer showMessage(const MessageRequest& request) override;
  PortSecret passwordText() const override;
  PortSecret repeatPasswordText() const override;
  PortSecret decryptPasswordText() const override;
  void setStatusText(const std::string& text) override;
  void setProgress(int value) override;
  std::string browseForFolder(const std::string& title) override;
  std::string chooseFile(FileDialogId dialog, const std::string& filter,
                         const std::string& initialDirectory) override;
  bool askText(const std::string& prompt, const std::string& title, bool masked,
               PortSecret& text) override;
  void keepResponsive() override;
  void reportBytes(std::uint64_t done, std::uint64_t total) override;
  bool stopRequested() const override;

  // Removes the progress line, for a line on standard output.
  void clearProgress() { progress_.clear(); }
  // A line of the command line's own on standard error, past the progress line.
  void say(const std::string& text);
  // The same for a line that is no error: left out with --quiet.
  void tell(const std::string& text) {
    if (!quiet_) say(text);
  }

 private:
  // Prints a message's line; `note`, when given, in place of its text.
  MessageAnswer print(const MessageRequest& request, bool error, const std::string* note);

  ProgressLine& progress_;
  bool quiet_;
  std::string argument_;
  const SecretString* password_ = nullptr;
  const SecretString* repeat_ = nullptr;
  ExitStatus worst_ = ExitStatus::Done;
  bool succeeded_ = false;
  bool namingFiles_ = false;
};

}  // namespace qelvarin::cli
