#pragma once

#include <string>

#include "platform/PlatformPort.h"

namespace qelvarin::cli {

// The platform of the command line: the program directory the window would use when started from
// the same place, and a folder "opened" by printing its path on standard output.
class CliPlatform : public PlatformPort {
 public:
  CliPlatform();
  std::string programDirectory() const override { return programDirectory_; }
  std::string executableDirectory() const override;
  void openFolder(const std::string& path) override;
  // The window program beside the command line, where both are built and installed.
  std::string windowProgram() const override;
  // unlock --null: the path byte for byte and ended by a NUL, for scripts; otherwise escaped for
  // a terminal and ended by a newline.
  void setNullSeparated(bool nullSeparated) { nullSeparated_ = nullSeparated; }

 private:
  std::string programDirectory_;
  bool nullSeparated_ = false;
};

}  // namespace qelvarin::cli
