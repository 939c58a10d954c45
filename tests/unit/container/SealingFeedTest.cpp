#include "container/SealingFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "tests/unit/container/ContainerFixture.h"

namespace qelvarin {
namespace {

using namespace std::chrono_literals;

// The container's side of a feed: an open that waits until the test lets it through (or gives
// up), and a seal that keeps what it is given and can be made to fail.
class FakeContainer {
 public:
  bool open() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ || givenUp_; });
    return ready_ && opens_;
  }
  bool seal(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (sealed_.size() + bytes.size() > failPast_) return false;
    sealed_.append(bytes);
    return true;
  }
  void letOpen(bool opens = true) {
    std::lock_guard lock(mutex_);
    ready_ = true;
    opens_ = opens;
    changed_.notify_all();
  }
  void giveUp() {
    std::lock_guard lock(mutex_);
    givenUp_ = true;
    changed_.notify_all();
  }
  void failPast(std::size_t bytes) { failPast_ = bytes; }
  std::string sealed() {
    std::lock_guard lock(mutex_);
    return sealed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool opens_ = true;
  bool givenUp_ = false;
  std::size_t failPast_ = SIZE_MAX;
  std::string sealed_;
};

// The archive's bytes in pieces of many sizes, around the feed's batches and its waiting room.
std::vector<std::string> pieces() {
  std::vector<std::string> all;
  const std::string bytes = test::patternedBytes(5 * 1024 * 1024 + 333, 9);
  std::size_t at = 0;
  for (std::size_t size : {1u, 2u, 65536u, 1u << 20, 3u, (1u << 20) - 1, 4096u, 12345u}) {
    for (; at < bytes.size(); at += size) {
      all.push_back(bytes.substr(at, size));
      if (all.size() % 7 == 0) break;
    }
  }
  if (at < bytes.size()) all.push_back(bytes.substr(at));
  return all;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) all += part;
  return all;
}

// The key comes at any moment of the packing, and the waiting room may be smaller than what is
// made meanwhile: every byte is sealed once, in order.
TEST(SealingFeed, SealsEveryByteInOrderWheneverTheContainerOpens) {
  const auto parts = pieces();
  const struct {
    const char* name;
    std::size_t openAfter;      // pieces pushed before the container may open
    std::uint64_t mostWaiting;  // room in the working file
  } cases[] = {
      {"open at once", 0, SealingFeed::kMostWaiting},
      {"open half-way", parts.size() / 2, SealingFeed::kMostWaiting},
      {"open after the last byte", parts.size(), SealingFeed::kMostWaiting},
      {"waiting room smaller than a batch", 1, 100 * 1024},
      {"no waiting room", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FakeContainer container;
    SealingFeed feed([&] { return container.open(); },
                     [&](std::string_view bytes) { return container.seal(bytes); }, dir.path(),
                     c.mostWaiting);
    // A push that waits for room is let through by the container opening a moment later.
    std::thread opener;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i == c.openAfter) {
        opener = std::thread([&] {
          std::this_thread::sleep_for(20ms);
          container.letOpen();
        });
      }
      ASSERT_TRUE(feed.push(parts[i])) << i;
    }
    if (!opener.joinable()) container.letOpen();
    EXPECT_TRUE(feed.finish());
    if (opener.joinable()) opener.join();
    EXPECT_EQ(container.sealed(), joined(parts));
  }
}

// A container that cannot be made, one whose writes fail, and a caller that gives up while the
// key is awaited: the feed fails (its pushes as soon as it knows, its finish always) and never
// hangs.
TEST(SealingFeed, FailuresAndCancellingEndIt) {
  const auto parts = pieces();
  test::TempDir dir;
  {
    FakeContainer container;
    container.letOpen(false);
    SealingFeed feed([&] { return container.open(); },
                     [&](std::string_view bytes) { return container.seal(bytes); }, dir.path());
    for (const auto& part : parts) {
      if (!feed.push(part)) break;
    }
    EXPECT_FALSE(feed.finish());
    EXPECT_EQ(container.sealed(), "");
  }
  {
    FakeContainer container;
    container.failPast(3 * 1024 * 1024);
    container.letOpen();
    SealingFeed feed([&] { return container.open(); },
                     [&](std::string_view bytes) { return container.seal(bytes); }, dir.path());
    for (const auto& part : parts) {
      if (!feed.push(part)) break;
    }
    EXPECT_FALSE(feed.finish());
    EXPECT_LE(container.sealed().size(), 3u * 1024 * 1024);
  }
  {
    FakeContainer container;
    SealingFeed feed([&] { return container.open(); },
                     [&](std::string_view bytes) { return container.seal(bytes); }, dir.path());
    ASSERT_TRUE(feed.push(parts[0]));
    container.giveUp();
    feed.cancel();
    EXPECT_FALSE(feed.push(parts[1]));
    EXPECT_FALSE(feed.finish());
    EXPECT_EQ(container.sealed(), "");
  }
}

}  // namespace
}  // namespace qelvarin
