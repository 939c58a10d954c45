#pragma once

#include <algorithm>
#include <cstdint>

namespace qelvarin {

// Where the bar stands while an unlock unseals and unpacks: from 50, once the container's checks
// are done, to 100, once the folder is unpacked. Unsealing moves it with the bytes unsealed, and
// unpacking takes what is left. How much is left for unpacking is estimated as unsealing goes:
// unpacking writes again what was not staged into files of their own, and spends about as much
// again on each entry (the weight the unpacking counts too), in the proportion seen so far.
class UnlockBar {
 public:
  static constexpr int kStart = 50;
  static constexpr std::uint64_t kEntryWeight = 8 * 1024;

  // `done` of `total` archive bytes unsealed, `staged` of them into files of their own, `entries`
  // entries begun.
  int unsealing(std::uint64_t done, std::uint64_t total, std::uint64_t staged,
                std::uint64_t entries) {
    if (total == 0 || done == 0) return position_;
    done = std::min(done, total);
    const double unpackSoFar = static_cast<double>(done - std::min(staged, done)) +
                               static_cast<double>(entries) * kEntryWeight;
    const double unpackWork = unpackSoFar * static_cast<double>(total) / static_cast<double>(done);
    const double share = static_cast<double>(done) / (static_cast<double>(total) + unpackWork);
    // Never back, and never full before the folder is there.
    position_ = std::clamp(kStart + static_cast<int>(share * (100 - kStart)), position_, 99);
    return position_;
  }

  // Unpacking has come to `percent` of its work.
  int unpacking(int percent) const {
    return position_ + (100 - position_) * std::clamp(percent, 0, 100) / 100;
  }

 private:
  int position_ = kStart;
};

}  // namespace qelvarin
