#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zip/Format.h"

namespace qelvarin {

// One file header of a ZIP archive's central directory: what a seekable reader takes an entry's
// kind, mode and time from (a local header carries neither the kind nor the mode).
struct CentralEntry {
  // The name an unlock creates: the stored bytes as they are. Only a name without the UTF-8 flag
  // that is not UTF-8 all the same (another program wrote it) but reads as GB18030 is taken as the
  // UTF-8 of those characters.
  std::string name;
  unsigned mode = 0;          // type and permission bits, as stat(2) gives them
  std::uint64_t size = 0;     // uncompressed
  std::int64_t modified = 0;  // seconds since the epoch (negative before 1970)
  std::uint32_t modifiedNanoseconds = 0;
  // For a file: the name of an earlier file of the archive that is the same file (a hard link),
  // as made; empty for none.
  std::string sameFileAs;
  bool acl = false;  // it carries an access or default ACL (set by the archive's readers)
};

// Our own extra field with an entry's exact modification time, in the central directory: a
// version byte (1), the seconds since 1970 (signed, 64 bits) and the nanoseconds (32 bits).
struct TimeField {
  static constexpr std::uint16_t kHeaderId = zip::kTimeFieldId;
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::size_t kDataBytes = 13;
  // The whole field, header included.
  static std::string encode(std::int64_t seconds, std::uint32_t nanoseconds);
};

// Our own extra field with the bytes of an entry's path where they are not UTF-8, in the central
// directory: a version byte (1), then the path, '/' between its components and nothing after a
// directory's. The standard name field then holds a stand-in (StandInNames).
struct NameField {
  static constexpr std::uint16_t kHeaderId = zip::kNameFieldId;
  static constexpr std::uint8_t kVersion = 1;
  // The whole field, header included.
  static std::string encode(std::string_view path);
  // The path the field among `extra` (an entry's extra fields) holds; false when there is none,
  // or none of this version.
  static bool find(std::string_view extra, std::string& path);
};

// Our own extra field on a file that is the same file as an earlier one of the archive (another
// name of it, a hard link), in the central directory: a version byte (1), then the earlier
// entry's path as NameField holds it. The entry still holds the file's data, for other readers.
struct SameFileField {
  static constexpr std::uint16_t kHeaderId = zip::kSameFileFieldId;
  static constexpr std::uint8_t kVersion = 1;
  static std::string encode(std::string_view path);
  static bool find(std::string_view extra, std::string& path);
};

// The entry a central file header describes: `record` as zip::parseRecord took it from p. The
// kind and mode come from the external attributes as ZIP readers take them: a Unix maker's mode,
// otherwise the DOS directory bit; a name ending in '/' is a directory. The time is our own
// field's, else the extended timestamp's (signed), else the DOS time's.
CentralEntry centralEntry(const char* p, const zip::Record& record);

}  // namespace qelvarin
