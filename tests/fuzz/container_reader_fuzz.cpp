// Hostile bytes in place of a container: the reader must refuse them with one of its messages,
// never crash, and never leave a destination file behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "support/RecordingMessages.h"
#include "support/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qelvarin::test::TempDir dir;
  static bool initialised = (qelvarin::setFastKdfForTesting(true), true);
  (void)initialised;
  const std::string container = dir / "报表.lcw";
  const std::string destination = dir / "报表.lcw密";
  {
    std::ofstream out(container, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qelvarin::test::RecordingMessages messages;
  auto result = qelvarin::readContainer(messages, container, "fuzz密码", destination);
  const bool leftBehind = ::access(destination.c_str(), F_OK) == 0;
  if (result != qelvarin::ContainerReadResult::Ok && leftBehind) std::abort();
  if (result != qelvarin::ContainerReadResult::Ok && messages.shown.size() != 1) std::abort();
  ::unlink(destination.c_str());
  return 0;
}
