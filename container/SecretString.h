#pragma once

#include <cstddef>
#include <string_view>

namespace qelvarin {

// A password, or anything derived from it, in memory of its own that is wiped (sodium_memzero)
// before it is given back: on destruction, on clear() and whenever the buffer grows. It never
// keeps bytes inline, so no copy is left behind in a small-string buffer; it moves but does not
// copy (clone() says so where a second copy is really wanted).
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  ~SecretString();
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  SecretString clone() const { return SecretString(view()); }

  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  // Borrowing the bytes makes no copy; a std::string made from them would be one (explicit).
  operator std::string_view() const { return view(); }

  void reserve(std::size_t capacity);
  void append(std::string_view bytes);
  void push_back(char byte);
  // Wipes the bytes and gives the buffer back.
  void clear();

  // Compares in time that depends on the lengths only.
  friend bool operator==(const SecretString& a, const SecretString& b);

  // Test hook: called with every buffer just before it is freed (after it was wiped).
  using ReleaseObserver = void (*)(const char* buffer, std::size_t capacity);
  static void setReleaseObserverForTesting(ReleaseObserver observer);

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qelvarin
