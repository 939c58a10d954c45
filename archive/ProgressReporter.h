#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "archive/ZipCallbacks.h"

namespace qelvarin {

// Turns bytes processed into a whole percentage for a progress bar, and keeps the window alive
// while the work runs: the percentage is reported each time it changes, and keepResponsive is
// called on every change and at least every few tens of milliseconds in between. The bytes
// themselves go to onBytes on every advance.
class ProgressReporter {
 public:
  ProgressReporter(const ZipCallbacks& callbacks, std::uint64_t totalBytes)
      : ProgressReporter(callbacks.onPercent, callbacks.keepResponsive, totalBytes) {
    onBytes_ = callbacks.onBytes;
    stopRequested_ = callbacks.stopRequested;
  }
  ProgressReporter(std::function<void(int)> onPercent, std::function<void()> keepResponsive,
                   std::uint64_t totalBytes)
      : onPercent_(std::move(onPercent)),
        keepResponsive_(std::move(keepResponsive)),
        total_(totalBytes),
        lastCall_(std::chrono::steady_clock::now()) {}

  void start() { report(0, true); }

  void advance(std::uint64_t bytes) {
    done_ += bytes;
    if (onBytes_) onBytes_(done_, total_);
    int percent = total_ == 0 ? 0 : static_cast<int>(done_ >= total_ ? 100 : done_ * 100 / total_);
    report(percent, false);
  }

  // Work that moves no bytes (a directory, an empty file) still lets the window repaint.
  void tick() { report(percent_, false); }

  void finish() { report(100, false); }

  std::uint64_t done() const { return done_; }

  // Whether the caller asked the work to stop; checked between entries.
  bool stopRequested() const { return stopRequested_ && stopRequested_(); }

 private:
  void report(int percent, bool force) {
    auto now = std::chrono::steady_clock::now();
    bool changed = percent != percent_;
    if (changed || force) {
      percent_ = percent;
      if (onPercent_) onPercent_(percent);
    }
    if (changed || force || now - lastCall_ >= std::chrono::milliseconds(40)) {
      lastCall_ = now;
      if (keepResponsive_) keepResponsive_();
    }
  }

  std::function<void(int)> onPercent_;
  std::function<void()> keepResponsive_;
  std::function<void(std::uint64_t, std::uint64_t)> onBytes_;
  std::function<bool()> stopRequested_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int percent_ = -1;
  std::chrono::steady_clock::time_point lastCall_;
};

}  // namespace qelvarin
