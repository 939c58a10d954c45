#include "cli/CliPlatform.h"

#include <cstdio>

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
  std::fwrite(path.data(), 1, path.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace qelvarin::cli
