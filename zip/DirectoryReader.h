#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "zip/Format.h"

namespace qelvarin::zip {

// Reads `size` bytes at `offset` into `data`; false when they cannot be read.
using ReadAt = std::function<bool(std::uint64_t offset, char* data, std::size_t size)>;

enum class ReadResult { Ok, Damaged, CannotRead };

// Serves pieces of an archive from one window that moves forward: a piece inside it costs no
// read, any other starts a new window where it begins. A piece stays valid until the next call.
// Every reader of the central directory reads through one of these, so memory does not grow with
// the archive.
class Window {
 public:
  static constexpr std::size_t kBytes = 64 * 1024;

  Window(const ReadAt& read, std::uint64_t archiveSize) : read_(read), archiveSize_(archiveSize) {}

  // The `size` bytes at `offset`; nullptr when they are not all inside the archive, or cannot be
  // read (failed() then tells).
  const char* at(std::uint64_t offset, std::size_t size);
  bool failed() const { return failed_; }
  // What a piece that came back null means.
  ReadResult missing() const { return failed_ ? ReadResult::CannotRead : ReadResult::Damaged; }

 private:
  const ReadAt& read_;
  const std::uint64_t archiveSize_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  bool failed_ = false;
};

// The one way this program finds the central directory. The end record is the last one in the
// file, as every reader finds it, and its comment runs exactly to the end of the file; when a ZIP64
// locator stands right before it, the ZIP64 end record it points to must stand right before the
// locator and agree with the end record. The records must fill the directory exactly, right
// before the end records.
ReadResult findDirectory(Window& window, std::uint64_t archiveSize, Directory& directory);

// Reads the central record at `at`, which must end by `directoryEnd`, and moves `at` past it;
// `bytes` holds the whole record until the window moves. Damaged when it does not parse
// (parseRecord).
ReadResult readRecord(Window& window, std::uint64_t& at, std::uint64_t directoryEnd, Record& record,
                      const char*& bytes);

}  // namespace qelvarin::zip
