/*
 * Reads a ZIP central directory that arrives in pieces of any size and hands each file header to a
 * callback as an entry with name, size, kind, mode and time. Bytes are held until a header is
 * whole, so a header split between two feeds is parsed once its rest arrives. An end record
 * finishes the work, and later feeds are then ignored; a malformed header or a callback returning
 * false breaks it for good.
 */
#include "pipelines/CentralDirectory.h"

#include <sys/stat.h>

#include <ctime>

namespace qelvarin {

namespace {

constexpr std::size_t kFixed = 46;

// The caller must have checked that `at + width` lies inside `bytes`. The cast through unsigned
// char keeps bytes from 0x80 up from being sign-extended: 34 12 gives 0x1234.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// DOS dates count years from 1980 and seconds in twos, in local time: date 0x5A21 is year 45,
// month 1, day 1, so 1 January 2025.
std::int64_t fromDosTime(std::uint64_t time, std::uint64_t date) {
  std::tm parts{};
  parts.tm_year = static_cast<int>((date >> 9) & 0x7f) + 80;
  parts.tm_mon = static_cast<int>((date >> 5) & 0x0f) - 1;
  parts.tm_mday = static_cast<int>(date & 0x1f);
  parts.tm_hour = static_cast<int>((time >> 11) & 0x1f);
  parts.tm_min = static_cast<int>((time >> 5) & 0x3f);
  parts.tm_sec = static_cast<int>((time << 1) & 0x3e);
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

}  // namespace

bool CentralDirectory::feed(std::string_view bytes,
                            const std::function<bool(const CentralEntry&)>& onEntry) {
  // True means only that nothing is wrong so far, not that the end was reached.
  if (state_ != State::Headers) return state_ == State::End;
  held_.append(bytes);
  return parse(onEntry);
}

bool CentralDirectory::parse(const std::function<bool(const CentralEntry&)>& onEntry) {
  std::size_t at = 0;
  auto broken = [&] {
    state_ = State::Broken;
    held_.clear();
    return false;
  };
  while (held_.size() - at >= 4) {
    const std::string_view rest(held_.data() + at, held_.size() - at);
    if (rest.substr(0, 4) != std::string_view("PK\x01\x02", 4)) {
      // The file headers end where an end record (ZIP64 or plain) begins.
      if (rest.substr(0, 4) == std::string_view("PK\x06\x06", 4) ||
          rest.substr(0, 4) == std::string_view("PK\x05\x06", 4)) {
        state_ = State::End;
        held_.clear();
        return true;
      }
      return broken();
    }
    if (rest.size() < kFixed) break;
    const std::size_t nameLength = little(rest, 28, 2);
    const std::size_t extraLength = little(rest, 30, 2);
    const std::size_t commentLength = little(rest, 32, 2);
    const std::size_t whole = kFixed + nameLength + extraLength + commentLength;
    // An incomplete header stays in held_ and is parsed afresh on the next feed; its entry has not
    // been reported yet.
    if (rest.size() < whole) break;

    CentralEntry entry;
    entry.name.assign(rest.substr(kFixed, nameLength));
    const unsigned host = static_cast<unsigned>(little(rest, 5, 1));
    const std::uint64_t external = little(rest, 38, 4);
    entry.size = little(rest, 24, 4);
    const std::uint64_t compressed = little(rest, 20, 4);
    entry.modified = fromDosTime(little(rest, 12, 2), little(rest, 14, 2));
    // Extra fields: the ZIP64 sizes, and the Unix modification time.
    std::string_view extra = rest.substr(kFixed + nameLength, extraLength);
    while (extra.size() >= 4) {
      const std::uint64_t id = little(extra, 0, 2);
      const std::size_t size = little(extra, 2, 2);
      if (extra.size() < 4 + size) return broken();
      std::string_view field = extra.substr(4, size);
      if (id == 0x0001) {
        std::size_t pos = 0;
        // ZIP64 values are present only for header fields that are all ones, uncompressed size
        // first. The compressed size is only checked for presence.
        if (entry.size == 0xFFFFFFFF) {
          if (field.size() < pos + 8) return broken();
          entry.size = little(field, pos, 8);
          pos += 8;
        }
        if (compressed == 0xFFFFFFFF && field.size() < pos + 8) return broken();
      } else if (id == 0x5455 && field.size() >= 5 && (field[0] & 1)) {
        // The signed 32-bit cast keeps times before 1970 negative.
        entry.modified = static_cast<std::int32_t>(little(field, 1, 4));
      }
      extra.remove_prefix(4 + size);
    }
    // A Unix maker keeps the mode in the upper half: 0x81A40000 gives 0100644, a regular file.
    unsigned mode = host == 3 ? static_cast<unsigned>(external >> 16) : 0;
    if ((mode & S_IFMT) == 0) {
      const bool directory = host != 3 && (external & 0x10) != 0;
      mode = directory ? (S_IFDIR | 0775) : (S_IFREG | 0664);
    }
    if (!entry.name.empty() && entry.name.back() == '/' && (mode & S_IFMT) != S_IFDIR) {
      // Search permission is added so that the directory can be entered: 0664 becomes 0775.
      mode = (mode & ~static_cast<unsigned>(S_IFMT)) | S_IFDIR | 0111;
    }
    entry.mode = mode;
    ++entries_;
    at += whole;
    if (!onEntry(entry)) return broken();
  }
  held_.erase(0, at);
  return true;
}

}  // namespace qelvarin
