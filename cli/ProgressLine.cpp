#include "cli/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace qelvarin::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string formatDuration(double seconds) {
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
    : fd_(fd), enabled_(enabled), stepStart_(Clock::now()), lastDraw_(Clock::now()) {}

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
  if (!enabled_ || !dirty_ || label_.empty()) return;
  if (shown_ && Clock::now() - lastDraw_ < kRedrawInterval) return;
  draw();
}

void ProgressLine::clear() {
  if (!enabled_ || !shown_) return;
  writeAll(fd_, "\r\033[K");
  shown_ = false;
  dirty_ = true;
}

void ProgressLine::draw() {
  auto now = Clock::now();
  double seconds = std::chrono::duration<double>(now - stepStart_).count();
  double rate = seconds > 0.2 && done_ > stepStartBytes_
                    ? static_cast<double>(done_ - stepStartBytes_) / seconds
                    : 0.0;
  writeAll(fd_, "\r" + render(label_, percent_, done_, total_, rate) + "\033[K");
  shown_ = true;
  dirty_ = false;
  lastDraw_ = now;
}

std::string ProgressLine::formatBytes(std::uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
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

std::string ProgressLine::render(const std::string& label, int percent, std::uint64_t done,
                                 std::uint64_t total, double bytesPerSecond) {
  char head[16];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  std::string line = label + head;
  if (total > 0) {
    line += "  " + formatBytes(done) + " / " + formatBytes(total);
    if (bytesPerSecond > 0) {
      line += "  " + formatBytes(static_cast<std::uint64_t>(bytesPerSecond)) + "/s";
      if (done < total) {
        line += "  剩余 " + formatDuration(static_cast<double>(total - done) / bytesPerSecond);
      }
    }
  }
  return line;
}

}  // namespace qelvarin::cli
