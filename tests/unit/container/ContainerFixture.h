#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "platform/FileSystem.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TempDir.h"

namespace qelvarin::test {

inline std::string patternedBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

inline std::string fileBytes(const std::string& path) {
  std::string bytes;
  fs::readWholeFile(path, bytes);
  return bytes;
}

// Writes a test file directly, past the fault seam and without the cost of an fsync.
inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A temporary directory with an archive, a container and a destination path, a recording message
// port and recorded progress steps. The suites use the cheap key derivation.
class ContainerFixture : public testing::Test {
 protected:
  void SetUp() override { setFastKdfForTesting(true); }
  void TearDown() override { fs::resetFaultsForTesting(); }

  std::string archivePath() const { return dir / "报表压"; }
  std::string containerPath() const { return dir / "报表压密"; }
  std::string destinationPath() const { return dir / "报表.lcw密"; }

  ContainerHooks recordingHooks() {
    ContainerHooks hooks;
    hooks.onWriteStep = [this](ContainerWriteStep step) { writeSteps.push_back(step); };
    hooks.onReadStep = [this](ContainerReadStep step) { readSteps.push_back(step); };
    hooks.onBytes = [this](std::uint64_t done, std::uint64_t total) { lastBytes = {done, total}; };
    return hooks;
  }

  bool seal(const std::string& archive, const std::string& password) {
    writeBytes(archivePath(), archive);
    return writeContainer(messages, containerPath(), password, archivePath(), recordingHooks());
  }

  ContainerReadResult open(const std::string& password) {
    return readContainer(messages, containerPath(), password, destinationPath(), recordingHooks());
  }

  // The reader refused with its message, the progress where the caller expects it, and no archive.
  void expectRefused(ContainerReadResult got, ContainerReadResult expected);

  // Writes a layer file by hand, for sequences of values that the writer never produces.
  template <typename Body>
  void craft(const std::string& password, Body body) {
    EncryptedFileLayer layer;
    int file = layer.open(containerPath(), EncryptedFileLayer::kModeCreate, password,
                          EncryptedFileLayer::optionValue());
    ASSERT_NE(file, 0);
    body(layer, file);
    ASSERT_TRUE(layer.close(file));
  }

  TempDir dir;
  RecordingMessages messages;
  std::vector<ContainerWriteStep> writeSteps;
  std::vector<ContainerReadStep> readSteps;
  std::pair<std::uint64_t, std::uint64_t> lastBytes{0, 0};
};

inline const std::vector<ContainerReadStep> kAllReadSteps = {
    ContainerReadStep::Opened, ContainerReadStep::MagicRead, ContainerReadStep::PasswordDigestRead,
    ContainerReadStep::PasswordChecked, ContainerReadStep::ArchiveNext};

// The read steps a caller sees before a given outcome: its progress bar stands at the last one.
inline std::vector<ContainerReadStep> stepsBefore(ContainerReadResult result) {
  std::size_t count = 5;
  switch (result) {
    case ContainerReadResult::CannotOpen:
      count = 1;
      break;
    case ContainerReadResult::NotContainer:
      count = 2;
      break;
    case ContainerReadResult::WrongPassword:
      count = 3;
      break;
    default:
      break;
  }
  return {kAllReadSteps.begin(), kAllReadSteps.begin() + count};
}

inline const char* messageFor(ContainerReadResult result) {
  switch (result) {
    case ContainerReadResult::CannotOpen:
      return "打开指定加密文件失败！";
    case ContainerReadResult::NotContainer:
      return "指定文件不是加密文件！";
    case ContainerReadResult::WrongPassword:
      return "不正确的密码！";
    case ContainerReadResult::Tampered:
      return "文件已经被非法篡改！";
    default:
      return "";
  }
}

inline void ContainerFixture::expectRefused(ContainerReadResult got, ContainerReadResult expected) {
  EXPECT_EQ(got, expected);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], errorMessage(messageFor(expected)));
  EXPECT_EQ(readSteps, stepsBefore(expected));
  EXPECT_FALSE(fs::exists(destinationPath()));
}

}  // namespace qelvarin::test
