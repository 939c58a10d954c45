/*
 * Keeps one line of progress on a terminal and redraws it in place. The setters store a value and
 * mark the line dirty; setPercent and setBytes then call refresh, which decides whether to draw
 * now, and draw writes what render composed for the known width. A signal handler only raises the
 * file-wide resized flag, and the next refresh picks it up. When the line is not enabled, nothing
 * is written and no handler is installed.
 */
#include "cli/ProgressLine.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "cli/TerminalText.h"

namespace qelvarin::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Written from the signal handler, which is why it is a volatile sig_atomic_t and why the handler
// does nothing else.
volatile sig_atomic_t resized = 0;

void noteResize(int) {
  resized = 1;
}

int terminalColumns(int fd) {
  winsize size{};
  // 0 stands for an unknown width, which render takes as no limit.
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// The code point starting at text[at], and how many bytes it takes (1 for a stray byte).
std::uint32_t codePoint(const std::string& text, std::size_t at, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
  // A sequence cut off by the end of the text counts as one stray byte, so the loop below cannot
  // read past the end.
  if (at + length > text.size()) length = 1;
  if (length == 1) return byte;
  // The mask strips the length marker. For "完", bytes e5 ae 8c, length is 3 and the mask 0x0f
  // leaves 5; adding six bits from each of the other two bytes gives 0x5b8c.
  std::uint32_t code = byte & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (text[at + k] & 0x3f);
  return code;
}

// East Asian wide and fullwidth characters, as terminals draw them.
bool wide(std::uint32_t code) {
  return (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf) ||
         (code >= 0xac00 && code <= 0xd7a3) || (code >= 0xf900 && code <= 0xfaff) ||
         (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60) ||
         (code >= 0xffe0 && code <= 0xffe6) || (code >= 0x1f300 && code <= 0x1f64f) ||
         (code >= 0x20000 && code <= 0x3fffd);
}

// The longest start of text that takes at most `columns`, cut between characters.
std::string fitted(const std::string& text, int columns) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const int w = wide(codePoint(text, at, length)) ? 2 : 1;
    // "完好" in 3 columns gives "完": the second character would bring the width to 4. With 0 columns
    // the result is empty.
    if (width + w > columns) return text.substr(0, at);
    width += w;
    at += length;
  }
  return text;
}

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // write may take only part of the text, hence the loop; on an error the rest of the text is
    // dropped.
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string formatDuration(double seconds) {
  // Rounds to the nearest second: 75.4 becomes "1:15", and 3725 becomes "1:02:05".
  auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(int fd, bool enabled)
    : fd_(fd), enabled_(enabled), stepStart_(Clock::now()), lastDraw_(Clock::now()) {
  if (!enabled_) return;
  columns_ = terminalColumns(fd_);
  // SA_RESTART: a resize interrupts no read or write of the operation.
  struct sigaction action {};
  action.sa_handler = noteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

// Does not draw a new label by itself; it appears with the next refresh that draws.
void ProgressLine::setLabel(const std::string& label) {
  if (label == label_) return;
  label_ = label;
  dirty_ = true;
  // An empty label is the window's reset after success: the line goes.
  if (label_.empty()) clear();
}

void ProgressLine::setPercent(int percent) {
  if (percent == percent_) return;
  percent_ = percent;
  dirty_ = true;
  refresh();
}

void ProgressLine::setBytes(std::uint64_t done, std::uint64_t total) {
  // A new total or a count that went back means a new step. The rate is then measured from this
  // moment and this count, so bytes of the earlier step do not enter it.
  if (total != total_ || done < done_) {
    stepStart_ = Clock::now();
    stepStartBytes_ = done;
  }
  done_ = done;
  total_ = total;
  dirty_ = true;
  refresh();
}

void ProgressLine::refresh() {
  if (!enabled_) return;
  if (resized != 0) {
    // Cleared before the size is read, so that a resize arriving in between raises it again and is
    // not lost.
    resized = 0;
    columns_ = terminalColumns(fd_);
    // Drawn again at once, at the new width, over what the old line left.
    if (shown_ && !label_.empty()) {
      writeAll(fd_, "\r\033[K");
      draw();
      return;
    }
  }
  if (!dirty_ || label_.empty()) return;
  // dirty_ stays set when a draw is skipped, so a later refresh makes up for it. A line not yet
  // shown is drawn without waiting.
  if (shown_ && Clock::now() - lastDraw_ < kRedrawInterval) return;
  draw();
}

void ProgressLine::clear() {
  if (!enabled_ || !shown_) return;
  writeAll(fd_, "\r\033[K");
  shown_ = false;
  // Marked dirty so that the next refresh brings the line back even if no value has changed.
  dirty_ = true;
}

void ProgressLine::draw() {
  auto now = Clock::now();
  double seconds = std::chrono::duration<double>(now - stepStart_).count();
  // The average over the step so far. In the first 0.2 seconds it would jump about, so 0 is passed
  // and render leaves out speed and remaining time.
  double rate = seconds > 0.2 && done_ > stepStartBytes_
                    ? static_cast<double>(done_ - stepStartBytes_) / seconds
                    : 0.0;
  // The erase after the text removes what a longer previous line left behind.
  writeAll(fd_, "\r" + render(label_, percent_, done_, total_, rate, columns_) + "\033[K");
  shown_ = true;
  dirty_ = false;
  lastDraw_ = now;
}

std::string ProgressLine::formatBytes(std::uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // 1536 becomes "1.5 KiB". The limit on unit keeps the index inside the table, so larger values
  // stay in TiB.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

int ProgressLine::displayWidth(const std::string& text) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    width += wide(codePoint(text, at, length)) ? 2 : 1;
    at += length;
  }
  return width;
}

std::string ProgressLine::render(const std::string& label, int percent, std::uint64_t done,
                                 std::uint64_t total, double bytesPerSecond, int columns) {
  char head[16];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  // Parts are ordered by importance, because a narrow terminal loses them from the end: first the
  // remaining time, then the speed, then the byte counts.
  std::vector<std::string> parts{TerminalText::escaped(label) + head};
  if (total > 0) {
    parts.push_back("  " + formatBytes(done) + " / " + formatBytes(total));
    if (bytesPerSecond > 0) {
      parts.push_back("  " + formatBytes(static_cast<std::uint64_t>(bytesPerSecond)) + "/s");
      // Also keeps the unsigned total - done from wrapping around when done exceeds total.
      if (done < total) {
        parts.push_back("  剩余 " +
                        formatDuration(static_cast<double>(total - done) / bytesPerSecond));
      }
    }
  }
  std::string line;
  for (const auto& part : parts) line += part;
  if (columns <= 0) return line;
  // The last column stays free: a character written there makes some terminals wrap.
  const int room = columns - 1;
  while (parts.size() > 1 && displayWidth(line) > room) {
    parts.pop_back();
    line.clear();
    for (const auto& part : parts) line += part;
  }
  // Label and percentage are never dropped as a part, so if they alone are too wide they are cut
  // here.
  return fitted(line, room);
}

}  // namespace qelvarin::cli
