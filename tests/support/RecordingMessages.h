#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "container/MessagePort.h"

namespace qelvarin::test {

// Records every message box the core asks for and answers from a script (Ok/Yes by default).
class RecordingMessages : public MessagePort {
 public:
  MessageAnswer showMessage(const MessageRequest& request) override {
    shown.push_back(request);
    if (onShow) onShow(request);
    if (!answers.empty()) {
      MessageAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return request.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& m : shown) result.push_back(m.text);
    return result;
  }

  std::vector<MessageRequest> shown;
  std::deque<MessageAnswer> answers;
  // Called as each box shows, before it is answered: what the user sees beside it.
  std::function<void(const MessageRequest&)> onShow;
};

}  // namespace qelvarin::test
