#pragma once

#include <vector>

#include "container/MessagePort.h"
#include "list/ListReport.h"

namespace qelvarin {

// Holds messages that only inform (an OK button and nothing to decide), and the list's reports,
// while work goes on; they are told later in the order they came: the work never waits behind a
// box.
class DeferredMessages : public MessagePort, public ListReport {
 public:
  MessageAnswer showMessage(const MessageRequest& request) override {
    held_.push_back(request);
    return MessageAnswer::Ok;
  }
  void report(ListEvent event) override { reports_.push_back(event); }
  const std::vector<MessageRequest>& held() const { return held_; }
  const std::vector<ListEvent>& reports() const { return reports_; }
  void replay(MessagePort& messages) {
    for (const auto& request : held_) messages.showMessage(request);
    held_.clear();
  }

 private:
  std::vector<MessageRequest> held_;
  std::vector<ListEvent> reports_;
};

}  // namespace qelvarin
