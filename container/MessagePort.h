#pragma once

#include <string>

namespace qelvarin {

enum class MessageIcon { None, Information, Error };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// One modal message box. An empty title means the default title that every untitled box shares.
struct MessageRequest {
  std::string text;
  MessageIcon icon = MessageIcon::None;
  std::string title;
  MessageButtons buttons = MessageButtons::Ok;

  bool operator==(const MessageRequest&) const = default;
};

inline MessageRequest plainMessage(std::string text) {
  return {std::move(text), MessageIcon::None, std::string(), MessageButtons::Ok};
}
inline MessageRequest errorMessage(std::string text, std::string title = "错误") {
  return {std::move(text), MessageIcon::Error, std::move(title), MessageButtons::Ok};
}

// How the core asks the window for a message box; tests capture what was asked and script the
// answer.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  virtual MessageAnswer showMessage(const MessageRequest& request) = 0;
};

}  // namespace qelvarin
