#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/ProgressLine.h"
#include "operations/Outcome.h"
#include "operations/WindowPort.h"

namespace qelvarin::cli {

// What the password getters of WindowPort hand out.
using PortSecret = SecretString;

// The port of an operation run from the command line: the operations get their passwords and
// paths as arguments, so the password boxes are empty and no picker is ever shown; outcomes and
// messages go to standard error one per line, the bar and label drive the progress line. The
// messages of the list procedures are classified; the worst decides their exit status.
class CliWindowPort : public WindowPort {
 public:
  CliWindowPort(ProgressLine& progress, bool quiet);

  // The file of the next operation, which its lines name when there are several.
  void prepare(const std::string& argument);
  // Prints what an operation returned, as the window would tell it: one line each, the notices
  // and successes left out with --quiet.
  MessageAnswer tell(const Outcome& outcome, const MessageRequest& request);
  // With several files in one call every message about one of them names it.
  void setNamingFiles(bool naming) { namingFiles_ = naming; }
  // The text as the file of the current operation's message: named in front, where it is one of
  // several and none of the paths the text shows (`namedPaths`, as OutcomeTexts knows them) is
  // the file's own.
  std::string aboutFile(const std::string& text,
                        const std::vector<std::string>& namedPaths = {}) const;
  // Failed once the list procedures showed a message: they show none on success.
  ExitStatus worstMessage() const { return worst_; }

  MessageAnswer showMessage(const MessageRequest& request) override;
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
  ProgressLine& progress_;
  bool quiet_;
  std::string argument_;
  ExitStatus worst_ = ExitStatus::Done;
  bool namingFiles_ = false;
};

}  // namespace qelvarin::cli
