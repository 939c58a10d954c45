#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qelvarin::test {

// A command-line executable on a pseudo-terminal of its own, as a user at a terminal runs it:
// the test reads what appears on the screen, types, and presses Ctrl-C.
class PtySession {
 public:
  PtySession(const std::string& executable, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until the screen output holds text (after what earlier waits consumed); false on
  // timeout or end of output.
  bool waitFor(const std::string& text, int timeoutMs = 20000);
  void type(const std::string& text);
  // Reads the rest of the output and waits for the exit; the exit status, 128 + n for signal n.
  int finish(int timeoutMs = 60000);
  // The terminal's local modes (ECHO and the like) as they stand now.
  unsigned localFlags() const;
  // Everything the terminal showed.
  const std::string& screen() const { return screen_; }

 private:
  bool readSome(int timeoutMs);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t consumed_ = 0;
};

}  // namespace qelvarin::test
