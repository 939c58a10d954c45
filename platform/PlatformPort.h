#pragma once

#include <string>

namespace qelvarin {

// What the operating system does for the operations that the tests must not let it really do.
class PlatformPort {
 public:
  virtual ~PlatformPort() = default;
  // The directory of the data files (list database, picture, association icon), no trailing '/'.
  virtual std::string programDirectory() const = 0;
  // The directory of the executables themselves; the program directory unless installed for all
  // users.
  virtual std::string executableDirectory() const = 0;
  // Open a folder with the desktop's default action (a file manager).
  virtual void openFolder(const std::string& path) = 0;
  // The window program that opening a ".lcw" file starts (the association names it); empty when
  // there is none to name.
  virtual std::string windowProgram() const = 0;
};

}  // namespace qelvarin
