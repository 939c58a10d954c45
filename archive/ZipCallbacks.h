#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace qelvarin {

// Progress of a ZIP pack or unpack: a whole percentage of the bytes processed, and a call that lets
// the window repaint while the work runs.
struct ZipCallbacks {
  ZipCallbacks(std::function<void(int)> percent = {}, std::function<void()> responsive = {},
               std::function<void(std::uint64_t, std::uint64_t)> bytes = {},
               std::function<bool()> stop = {})
      : onPercent(std::move(percent)),
        keepResponsive(std::move(responsive)),
        onBytes(std::move(bytes)),
        stopRequested(std::move(stop)) {}

  std::function<void(int percent)> onPercent;
  std::function<void()> keepResponsive;
  // Optional: the bytes behind the percentage, and a question asked between entries; when it
  // answers true the work ends with Result::Stopped and is cleaned up as any failure is.
  std::function<void(std::uint64_t done, std::uint64_t total)> onBytes;
  std::function<bool()> stopRequested;
};

// Where a packed archive's bytes go: every final byte once, in order. False fails the packing.
using ArchiveOutput = std::function<bool(std::string_view)>;

}  // namespace qelvarin
