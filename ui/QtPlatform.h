#pragma once

#include "platform/PlatformPort.h"

namespace qelvarin {

// The platform of the running program: the data files live beside the executable unless that
// directory cannot be written (a system-wide install); then they live in the user's data directory.
class QtPlatform : public PlatformPort {
 public:
  QtPlatform();
  std::string programDirectory() const override { return programDirectory_; }
  std::string executableDirectory() const override;
  void openFolder(const std::string& path) override;
  // The window itself.
  std::string windowProgram() const override;

 private:
  std::string programDirectory_;
};

}  // namespace qelvarin
