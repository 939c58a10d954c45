/*
 * Finds the program's directories from the running executable and prints a folder's path where a
 * window would open it.
 */
#include "cli/CliPlatform.h"

#include <cstdio>

#include "cli/TerminalText.h"
#include "platform/Association.h"
#include "platform/ProgramDirectory.h"

namespace qelvarin::cli {

CliPlatform::CliPlatform()
    : programDirectory_(chooseProgramDirectory(runningExecutableDirectory())) {}

std::string CliPlatform::executableDirectory() const {
  return runningExecutableDirectory();
}

std::string CliPlatform::windowProgram() const {
  return windowProgramIn(runningExecutableDirectory());
}

void CliPlatform::openFolder(const std::string& path) {
  const std::string line = nullSeparated_ ? path + '\0' : TerminalText::escaped(path) + '\n';
  // Written by length, since the line may end in a NUL. The flush sends it out at once.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qelvarin::cli
