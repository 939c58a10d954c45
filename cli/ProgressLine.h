#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qelvarin::cli {

// One line on a terminal that shows how far a lock or unlock is, rewritten in place: the label the
// window shows ("加密进度："), the bar's percentage, the bytes of the current step done of its
// total, the rate and the time left. Disabled, it writes nothing. The line never reaches the
// terminal's last column, which would wrap it: what does not fit is left off from the end (time
// left, then rate, then bytes). A resize of the terminal (SIGWINCH) redraws it at the new width.
class ProgressLine {
 public:
  ProgressLine(int fd, bool enabled);

  bool enabled() const { return enabled_; }
  void setLabel(const std::string& label);
  void setPercent(int percent);
  void setBytes(std::uint64_t done, std::uint64_t total);
  // Redraws when something changed and the last drawing is not too recent.
  void refresh();
  // Removes the line, so that a message can be written in its place.
  void clear();

  // The text of the line for the given state, without the carriage return, at most columns - 1
  // wide (columns 0: any width); for tests.
  static std::string render(const std::string& label, int percent, std::uint64_t done,
                            std::uint64_t total, double bytesPerSecond, int columns = 0);
  // The columns a terminal gives the UTF-8 text: two for each wide (CJK) character.
  static int displayWidth(const std::string& text);
  static std::string formatBytes(std::uint64_t bytes);

 private:
  using Clock = std::chrono::steady_clock;
  void draw();
  int columns_ = 0;  // of the terminal; 0 when it does not say

  int fd_;
  bool enabled_;
  bool shown_ = false;
  bool dirty_ = false;
  std::string label_;
  int percent_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  // The rate is measured over the current step: it starts again when the total changes.
  Clock::time_point stepStart_;
  std::uint64_t stepStartBytes_ = 0;
  Clock::time_point lastDraw_;
};

}  // namespace qelvarin::cli
