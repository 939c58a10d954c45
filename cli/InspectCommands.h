#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"

namespace qelvarin {
struct CentralEntry;
}

namespace qelvarin::cli {

class CliApplication;

// The two commands that read a container without changing anything: check, which reads it whole
// as an unlock does and says "完好" or what an unlock would say, and contents, which lists it.
class InspectCommands {
 public:
  explicit InspectCommands(CliApplication& application) : application_(application) {}

  ExitStatus run(const Command& command);

  // One line of contents: kind, mode, size, modification time, path. nullSeparated: tab-separated
  // fields, the time in seconds since the epoch, the path as stored and a NUL at the end;
  // otherwise aligned for reading, local time, control characters in the path shown as '?'.
  static std::string entryLine(const CentralEntry& entry, bool nullSeparated);

 private:
  CliApplication& application_;
};

}  // namespace qelvarin::cli
