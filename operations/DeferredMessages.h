#pragma once

#include <vector>

#include "container/MessagePort.h"

namespace qelvarin {

// Holds messages that only inform (an OK button and nothing to decide) while work goes on, and
// shows them later in the order they came: the work never waits behind a box.
class DeferredMessages : public MessagePort {
 public:
  MessageAnswer showMessage(const MessageRequest& request) override {
    held_.push_back(request);
    return MessageAnswer::Ok;
  }
  const std::vector<MessageRequest>& held() const { return held_; }
  void replay(MessagePort& messages) {
    for (const auto& request : held_) messages.showMessage(request);
    held_.clear();
  }

 private:
  std::vector<MessageRequest> held_;
};

}  // namespace qelvarin
