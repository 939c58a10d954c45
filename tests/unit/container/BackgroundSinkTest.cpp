#include "container/BackgroundSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qelvarin {
namespace {

std::string piece(std::size_t size, std::size_t index) {
  return std::string(size, static_cast<char>('a' + index % 26));
}

// Pieces of every size around the batch size, with a slow sink so that the caller runs ahead and
// waits on a full queue: the bytes arrive once each, in order, the tail included.
TEST(BackgroundSink, DeliversEveryByteInOrder) {
  const std::vector<std::vector<std::size_t>> patterns = {
      {}, {1}, {15}, {16}, {17}, {1, 15, 16, 17, 48, 3}, std::vector<std::size_t>(200, 5)};
  for (const auto& sizes : patterns) {
    SCOPED_TRACE(sizes.size());
    std::string received;
    int calls = 0;
    BackgroundSink sink(
        [&](std::string_view bytes) {
          if (++calls % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          received.append(bytes);
          return true;
        },
        16, 2);
    std::string sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      sent += piece(sizes[i], i);
      ASSERT_TRUE(sink.push(piece(sizes[i], i)));
    }
    EXPECT_TRUE(sink.finish());
    EXPECT_EQ(received, sent);
  }
}

TEST(BackgroundSink, AFailingSinkStopsTheCallerAndIsNotCalledAgain) {
  std::atomic<int> calls = 0;
  BackgroundSink sink(
      [&](std::string_view) {
        ++calls;
        return calls < 2;
      },
      16, 1);
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) refused = !sink.push(std::string(16, 'x'));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(sink.finish());
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(sink.finish());
}

TEST(BackgroundSink, NothingIsTakenAfterFinish) {
  std::string received;
  BackgroundSink sink([&](std::string_view bytes) {
    received.append(bytes);
    return true;
  });
  ASSERT_TRUE(sink.push("abc"));
  EXPECT_TRUE(sink.finish());
  EXPECT_FALSE(sink.push("def"));
  EXPECT_TRUE(sink.finish());
  EXPECT_EQ(received, "abc");
}

}  // namespace
}  // namespace qelvarin
