#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace qelvarin::cli {

// A password read from the terminal or a descriptor: its bytes are wiped when it goes away. The
// buffer is reserved once, so appending never leaves an unwiped copy behind.
class Secret {
 public:
  static constexpr std::size_t kMaxBytes = 4096;

  Secret() { bytes_.reserve(kMaxBytes); }
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // False once the secret is full.
  bool append(char c) {
    if (bytes_.size() >= kMaxBytes) return false;
    bytes_.push_back(c);
    return true;
  }
  void wipe() {
    sodium_memzero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  std::string_view view() const { return bytes_; }
  bool operator==(const Secret& other) const { return view() == other.view(); }

 private:
  std::string bytes_;
};

}  // namespace qelvarin::cli
