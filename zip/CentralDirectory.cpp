/*
 * Turns one central header into a CentralEntry and encodes the extra fields of our own.
 * centralEntry() settles the name, then the time, then the mode, which comes last because a '/' at
 * the end of the final name can force a directory. Both walks over the extra fields bear a size
 * that runs past the area: the field is cut to what is there and the walk ends.
 */
#include "zip/CentralDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "container/Gb18030.h"
#include "zip/LittleEndian.h"

namespace qelvarin {

namespace {

std::int64_t fromDosTime(std::uint64_t time, std::uint64_t date) {
  std::tm parts{};
  // A date of 0x5921 splits into 44, 9 and 1, so tm_year is 124 and tm_mon is 8: 1 September 2024.
  parts.tm_year = static_cast<int>((date >> 9) & 0x7f) + 80;
  parts.tm_mon = static_cast<int>((date >> 5) & 0x0f) - 1;
  parts.tm_mday = static_cast<int>(date & 0x1f);
  parts.tm_hour = static_cast<int>((time >> 11) & 0x1f);
  parts.tm_min = static_cast<int>((time >> 5) & 0x3f);
  // The field counts steps of two seconds, so 29 stands for 58.
  parts.tm_sec = static_cast<int>((time << 1) & 0x3e);
  // Leaves it to mktime to work out whether daylight saving applied.
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

bool hasHighBytes(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
}

// A field of ours that holds a path: a version byte, then the path's bytes.
std::string pathField(std::uint16_t id, std::uint8_t version, std::string_view path) {
  std::string field;
  appendLe(field, id, 2);
  appendLe(field, path.size() + 1, 2);
  field += static_cast<char>(version);
  field.append(path);
  return field;
}

// Writes `path` only on success; centralEntry() relies on that to keep the stored name or an empty
// sameFileAs. A size below 2 leaves no path byte after the version, so an empty path is never
// reported.
bool findPathField(std::string_view extra, std::uint16_t id, std::uint8_t version,
                   std::string& path) {
  while (extra.size() >= zip::kExtraHeaderBytes) {
    const std::size_t size = le16(extra.data() + zip::ExtraAt::kSize);
    const std::string_view field =
        extra.substr(zip::kExtraHeaderBytes, std::min(size, extra.size() - zip::kExtraHeaderBytes));
    if (le16(extra.data() + zip::ExtraAt::kId) == id && field.size() == size && size >= 2 &&
        static_cast<std::uint8_t>(field[0]) == version) {
      path.assign(field.substr(1));
      return true;
    }
    extra.remove_prefix(std::min(extra.size(), zip::kExtraHeaderBytes + size));
  }
  return false;
}

}  // namespace

std::string TimeField::encode(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::string field;
  appendLe(field, kHeaderId, 2);
  appendLe(field, kDataBytes, 2);
  field += static_cast<char>(kVersion);
  // Seconds before 1970 go in as two's complement, and the cast in centralEntry() brings the sign
  // back.
  appendLe(field, static_cast<std::uint64_t>(seconds), 8);
  appendLe(field, nanoseconds, 4);
  return field;
}

std::string NameField::encode(std::string_view path) {
  return pathField(kHeaderId, kVersion, path);
}

bool NameField::find(std::string_view extra, std::string& path) {
  return findPathField(extra, kHeaderId, kVersion, path);
}

std::string SameFileField::encode(std::string_view path) {
  return pathField(kHeaderId, kVersion, path);
}

bool SameFileField::find(std::string_view extra, std::string& path) {
  return findPathField(extra, kHeaderId, kVersion, path);
}

CentralEntry centralEntry(const char* p, const zip::Record& record) {
  CentralEntry entry;
  entry.name = record.name;
  std::string_view extra(p + zip::kCentralBytes + record.name.size(),
                         le16(p + zip::CentralAt::kExtraLength));
  if (NameField::find(extra, entry.name)) {
    // The field's path has no '/' after a directory, so it is restored from the standard name; the
    // mode below depends on it.
    if (record.name.back() == '/') entry.name += '/';
  } else if (!(record.flags & zip::kUtf8Name) && hasHighBytes(record.name) &&
             !isWellFormedUtf8(record.name)) {
    fromGb18030(record.name, entry.name);
  }
  SameFileField::find(extra, entry.sameFileAs);
  entry.size = record.size;
  const unsigned host = record.system;
  const std::uint64_t external = record.attributes;
  // The Unix modification time, from the extra fields (which passed their checks), else the DOS
  // time (in local time, which costs a time zone lookup: only when needed).
  bool unixTime = false;
  bool exactTime = false;
  while (extra.size() >= zip::kExtraHeaderBytes) {
    const std::size_t size = le16(extra.data() + zip::ExtraAt::kSize);
    const std::string_view field =
        extra.substr(zip::kExtraHeaderBytes, std::min(size, extra.size() - zip::kExtraHeaderBytes));
    const std::uint16_t id = le16(extra.data() + zip::ExtraAt::kId);
    // Bit 0 says that a modification time follows the flag byte. exactTime keeps this coarser time
    // from replacing ours, whichever field comes first. A value of 0xFFFFFFFF reads as -1, one
    // second before 1970.
    if (id == zip::kExtendedTimeField && !exactTime && field.size() >= 5 && (field[0] & 1)) {
      entry.modified = static_cast<std::int32_t>(le32(field.data() + 1));
      unixTime = true;
    } else if (id == TimeField::kHeaderId && field.size() >= TimeField::kDataBytes &&
               static_cast<std::uint8_t>(field[0]) == TimeField::kVersion &&
               le32(field.data() + 9) < 1000000000) {
      entry.modified = static_cast<std::int64_t>(le64(field.data() + 1));
      entry.modifiedNanoseconds = le32(field.data() + 9);
      unixTime = exactTime = true;
    }
    extra.remove_prefix(std::min(extra.size(), zip::kExtraHeaderBytes + size));
  }
  if (!unixTime)
    entry.modified =
        fromDosTime(le16(p + zip::CentralAt::kDosTime), le16(p + zip::CentralAt::kDosDate));
  // For example, 0x81A40000 gives 0x81A4, octal 100644: a regular file.
  unsigned mode = host == zip::kUnixSystem ? static_cast<unsigned>(external >> 16) : 0;
  // A mode without a type is replaced whole, permission bits included, even for a Unix maker.
  if ((mode & S_IFMT) == 0) {
    const bool directory = host != zip::kUnixSystem && (external & zip::kDosDirectory) != 0;
    mode = directory ? (S_IFDIR | 0775) : (S_IFREG | 0664);
  }
  if (!entry.name.empty() && entry.name.back() == '/' && (mode & S_IFMT) != S_IFDIR) {
    // The permissions stay and execute is added, so that the directory can be entered: the default
    // 0664 becomes 0775.
    mode = (mode & ~static_cast<unsigned>(S_IFMT)) | S_IFDIR | 0111;
  }
  entry.mode = mode;
  return entry;
}

}  // namespace qelvarin
