#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/MessagePort.h"

namespace qelvarin::test {

// Message boxes written as "message:<text>" into a log that a FakeListView may share, so that the
// order of messages and view events can be asserted. Every list message is a plain box.
class LoggedMessages : public MessagePort {
 public:
  explicit LoggedMessages(std::vector<std::string>& log) : log_(log) {}
  MessageAnswer showMessage(const MessageRequest& request) override {
    EXPECT_EQ(request, plainMessage(request.text)) << "every list message is a plain box";
    log_.push_back("message:" + request.text);
    return MessageAnswer::Ok;
  }

 private:
  std::vector<std::string>& log_;
};

}  // namespace qelvarin::test
