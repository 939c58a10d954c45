/*
 * Holds secret bytes in one heap buffer that is given back only through release(). Growth runs
 * from append() to reserve(), which copies into a new block and then releases the old one. A null
 * data_ always goes with zero size and capacity, the state release() and moves leave behind.
 */
#include "container/SecretString.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace qelvarin {

namespace {
SecretString::ReleaseObserver gReleaseObserver = nullptr;
}  // namespace

void SecretString::setReleaseObserverForTesting(ReleaseObserver observer) {
  gReleaseObserver = observer;
}

SecretString::SecretString(std::string_view text) {
  append(text);
}

SecretString::~SecretString() {
  release();
}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  // Without this check a self-move would wipe its own bytes.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretString::release() {
  if (data_ == nullptr) return;
  sodium_memzero(data_, capacity_);
  if (gReleaseObserver) gReleaseObserver(data_, capacity_);
  ::operator delete(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void SecretString::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // If this throws, the old buffer is still untouched.
  char* grown = static_cast<char*>(::operator new(capacity));
  if (size_ > 0) std::memcpy(grown, data_, size_);
  // release() zeroes size_, so it is saved first.
  const std::size_t size = size_;
  release();
  data_ = grown;
  size_ = size;
  capacity_ = capacity;
}

// The bytes must not lie in this string's own buffer, which growing frees before the copy.
void SecretString::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // With 30 bytes held and 40 added, 32 doubles to 64, then 128.
    std::size_t capacity = capacity_ < 32 ? 32 : capacity_;
    while (capacity < size_ + bytes.size()) capacity *= 2;
    reserve(capacity);
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretString::push_back(char byte) {
  append(std::string_view(&byte, 1));
}

void SecretString::clear() {
  release();
}

bool operator==(const SecretString& a, const SecretString& b) {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0) return true;
  return sodium_memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace qelvarin
