#pragma once

#include <chrono>

#include "operations/WindowPort.h"

namespace qelvarin {

// Lets the window repaint during long work that reports many small steps (every 64 KiB chunk of a
// container), without paying for a repaint on each of them.
class ResponsiveThrottle {
 public:
  explicit ResponsiveThrottle(WindowPort& window) : window_(window) {}

  void operator()() {
    auto now = std::chrono::steady_clock::now();
    if (first_ || now - last_ >= std::chrono::milliseconds(40)) {
      first_ = false;
      last_ = now;
      window_.keepResponsive();
    }
  }

 private:
  WindowPort& window_;
  bool first_ = true;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace qelvarin
