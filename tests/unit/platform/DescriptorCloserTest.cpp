#include "platform/DescriptorCloser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qelvarin {
namespace {

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// More descriptors than may wait at once, then more after a finish: none is left open, none is
// closed twice, and nobody waits forever for room.
TEST(DescriptorCloser, ClosesEveryDescriptorHandedOver) {
  fs::DescriptorCloser closer;
  for (int round = 0; round < 2; ++round) {
    std::vector<int> handed;
    for (std::size_t i = 0; i < fs::DescriptorCloser::kMostWaiting * 2 + 3; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      handed.push_back(fd);
      closer.close(fd);
    }
    closer.close(-1);
    closer.finish();
    for (int fd : handed) EXPECT_FALSE(isOpen(fd)) << fd;
  }
}

TEST(DescriptorCloser, ClosesWhatIsLeftWhenItGoes) {
  std::vector<int> handed;
  {
    fs::DescriptorCloser closer;
    for (int i = 0; i < 50; ++i) {
      handed.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      closer.close(handed.back());
    }
  }
  for (int fd : handed) EXPECT_FALSE(isOpen(fd)) << fd;
}

}  // namespace
}  // namespace qelvarin
