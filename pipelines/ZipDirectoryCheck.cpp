#include "pipelines/ZipDirectoryCheck.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "pipelines/LittleEndian.h"

namespace qelvarin {

namespace {

using Result = ZipDirectoryCheck::Result;

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kEndRecord64 = 0x06064b50;
constexpr std::uint32_t kLocator64 = 0x07064b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kEnd64Bytes = 56;
constexpr std::size_t kMostComment = 0xFFFF;
// Traditional, strong and central-directory encryption.
constexpr std::uint16_t kEncrypted = 0x0001 | 0x0040 | 0x2000;
constexpr std::uint16_t kSizesAfterData = 0x0008;
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint16_t kLocalAttributesField = 0x6c78;
constexpr std::size_t kWindow = 64 * 1024;

// Serves pieces of the archive from one window that moves forward: a piece inside it costs no
// read, any other starts a new window where it begins. A piece stays valid until the next call.
class Window {
 public:
  Window(const ZipDirectoryCheck::ReadAt& read, std::uint64_t archiveSize)
      : read_(read), archiveSize_(archiveSize) {}

  // The `size` bytes at `offset`; nullptr when they are not all inside the archive, or cannot be
  // read (failed() then tells).
  const char* at(std::uint64_t offset, std::size_t size) {
    if (offset > archiveSize_ || size > archiveSize_ - offset) return nullptr;
    if (offset >= start_ && size <= held_ && offset - start_ <= held_ - size) {
      return buffer_.data() + (offset - start_);
    }
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(size, kWindow), archiveSize_ - offset));
    if (buffer_.size() < want) buffer_.resize(want);
    held_ = 0;
    if (!read_(offset, buffer_.data(), want)) {
      failed_ = true;
      return nullptr;
    }
    start_ = offset;
    held_ = want;
    return buffer_.data();
  }
  bool failed() const { return failed_; }

 private:
  const ZipDirectoryCheck::ReadAt& read_;
  const std::uint64_t archiveSize_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  bool failed_ = false;
};

// The extra fields of one header, which must fill its extra area exactly.
struct Extras {
  bool zip64 = false;
  std::string_view zip64Field;
  bool localAttributes = false;
  std::string_view localAttributesField;
};

bool parseExtras(std::string_view extra, Extras& out) {
  for (std::size_t at = 0; at < extra.size();) {
    if (extra.size() - at < 4) return false;
    const std::uint16_t id = le16(extra.data() + at);
    const std::size_t length = le16(extra.data() + at + 2);
    if (length > extra.size() - at - 4) return false;
    const std::string_view field = extra.substr(at + 4, length);
    switch (id) {
      case kZip64Field:
        if (out.zip64) return false;
        out.zip64 = true;
        out.zip64Field = field;
        break;
      case kUnicodePathField:
        // A second name, which some readers take and others do not.
        return false;
      case kLocalAttributesField:
        if (out.localAttributes) return false;
        out.localAttributes = true;
        out.localAttributesField = field;
        break;
      default:
        break;
    }
    at += 4 + length;
  }
  return true;
}

// Takes from the ZIP64 field, in order, the 64-bit value of each field that holds the 32-bit
// marker; a field too short for them is damage.
bool widen(const Extras& extras, std::initializer_list<std::uint64_t*> values) {
  std::size_t at = 0;
  for (std::uint64_t* value : values) {
    if (*value != kMarker32 || !extras.zip64) continue;
    if (extras.zip64Field.size() - at < 8) return false;
    *value = le64(extras.zip64Field.data() + at);
    at += 8;
  }
  return true;
}

// libarchive lets attributes in a local header's "xl" field replace the record's: they must say
// what the record says (the system that made the entry, its external attributes), or the entry
// is a file to one reader and a link to another. Parsed as libarchive parses it.
bool sameAttributes(const Extras& extras, std::uint8_t localSystem, std::uint8_t centralSystem,
                    std::uint32_t centralAttributes) {
  if (!extras.localAttributes) return true;
  std::string_view field = extras.localAttributesField;
  if (field.empty()) return true;
  const auto bitmap = static_cast<unsigned char>(field[0]);
  std::size_t at = 1;
  for (unsigned char last = bitmap; (last & 0x80) && at < field.size(); ++at) {
    last = static_cast<unsigned char>(field[at]);
  }
  std::uint8_t system = localSystem;
  if (bitmap & 1) {
    if (field.size() - at < 2) return true;
    system = static_cast<std::uint8_t>(le16(field.data() + at) >> 8);
    at += 2;
  }
  if (bitmap & 2) {
    if (field.size() - at < 2) return true;
    at += 2;
  }
  if (bitmap & 4) {
    if (field.size() - at < 4) return true;
    return system == centralSystem && le32(field.data() + at) == centralAttributes;
  }
  return true;
}

// Where the central directory lies and how many records it holds, from the end records.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the records after it begin
  std::uint64_t entries = 0;
};

// The end record is the last one in the file, as every reader finds it, and its comment runs
// exactly to the end of the file.
Result findDirectory(Window& window, std::uint64_t archiveSize, Directory& directory) {
  if (archiveSize < kEndBytes) return Result::Damaged;
  const auto tail =
      static_cast<std::size_t>(std::min<std::uint64_t>(archiveSize, kEndBytes + kMostComment));
  const std::uint64_t tailStart = archiveSize - tail;
  const char* bytes = window.at(tailStart, tail);
  if (bytes == nullptr) return window.failed() ? Result::CannotRead : Result::Damaged;
  std::size_t found = tail - kEndBytes + 1;
  for (std::size_t i = tail - kEndBytes + 1; i-- > 0;) {
    if (le32(bytes + i) == kEndRecord) {
      found = i;
      break;
    }
  }
  if (found > tail - kEndBytes) return Result::Damaged;
  const char* end = bytes + found;
  const std::uint64_t endOffset = tailStart + found;
  if (le16(end + 20) != tail - found - kEndBytes) return Result::Damaged;
  const std::uint16_t disk = le16(end + 4);
  const std::uint16_t directoryDisk = le16(end + 6);
  std::uint64_t onDisk = le16(end + 8);
  std::uint64_t entries = le16(end + 10);
  std::uint64_t size = le32(end + 12);
  std::uint64_t offset = le32(end + 16);
  if (disk != 0 || directoryDisk != 0 || onDisk != entries) return Result::Damaged;
  directory.end = endOffset;
  if (found >= kLocatorBytes && le32(end - kLocatorBytes) == kLocator64) {
    const char* locator = end - kLocatorBytes;
    const std::uint64_t end64Offset = le64(locator + 8);
    if (le32(locator + 4) != 0 || le32(locator + 16) != 1 ||
        endOffset < kLocatorBytes + kEnd64Bytes ||
        end64Offset != endOffset - kLocatorBytes - kEnd64Bytes) {
      return Result::Damaged;
    }
    // The window moves: copy what is still needed of the end record first.
    const char* end64 = window.at(end64Offset, kEnd64Bytes);
    if (end64 == nullptr) return window.failed() ? Result::CannotRead : Result::Damaged;
    if (le32(end64) != kEndRecord64 || le64(end64 + 4) != kEnd64Bytes - 12 ||
        le32(end64 + 16) != 0 || le32(end64 + 20) != 0 || le64(end64 + 24) != le64(end64 + 32)) {
      return Result::Damaged;
    }
    // The short record's values stand unless they hold the marker that sends readers here.
    const std::uint64_t entries64 = le64(end64 + 32);
    const std::uint64_t size64 = le64(end64 + 40);
    const std::uint64_t offset64 = le64(end64 + 48);
    if ((entries != kMarker16 && entries != entries64) || (size != kMarker32 && size != size64) ||
        (offset != kMarker32 && offset != offset64)) {
      return Result::Damaged;
    }
    entries = entries64;
    size = size64;
    offset = offset64;
    directory.end = end64Offset;
  }
  if (offset > directory.end || size != directory.end - offset) return Result::Damaged;
  directory.offset = offset;
  directory.size = size;
  directory.entries = entries;
  return Result::Ok;
}

// One central record as it stands, before its local header is read.
struct Record {
  std::uint8_t system = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t headerOffset = 0;
  std::uint32_t attributes = 0;
  std::string name;
};

// Reads the record at `at` and moves `at` past it.
Result readRecord(Window& window, std::uint64_t& at, std::uint64_t directoryEnd, Record& record) {
  auto damaged = [&] { return window.failed() ? Result::CannotRead : Result::Damaged; };
  if (directoryEnd - at < kCentralBytes) return Result::Damaged;
  const char* p = window.at(at, kCentralBytes);
  if (p == nullptr) return damaged();
  if (le32(p) != kCentralHeader) return Result::Damaged;
  const std::size_t nameLength = le16(p + 28);
  const std::size_t extraLength = le16(p + 30);
  const std::size_t commentLength = le16(p + 32);
  const std::size_t whole = kCentralBytes + nameLength + extraLength + commentLength;
  if (directoryEnd - at < whole) return Result::Damaged;
  p = window.at(at, whole);
  if (p == nullptr) return damaged();
  record.system = static_cast<std::uint8_t>(p[5]);
  record.flags = le16(p + 8);
  record.method = le16(p + 10);
  record.crc = le32(p + 16);
  record.compressed = le32(p + 20);
  record.size = le32(p + 24);
  record.attributes = le32(p + 38);
  record.headerOffset = le32(p + 42);
  record.name.assign(p + kCentralBytes, nameLength);
  Extras extras;
  if (le16(p + 34) != 0 ||
      !parseExtras(std::string_view(p + kCentralBytes + nameLength, extraLength), extras) ||
      !widen(extras, {&record.size, &record.compressed, &record.headerOffset})) {
    return Result::Damaged;
  }
  at += whole;
  return Result::Ok;
}

// Reads the local header of `record`, which must agree with it, and the data descriptor after
// its data; `entry` receives the entry and `next` where the next header must stand.
Result readLocal(Window& window, std::uint64_t limit, const Record& record,
                 ZipDirectoryCheck::Entry& entry, std::uint64_t& next) {
  auto damaged = [&] { return window.failed() ? Result::CannotRead : Result::Damaged; };
  const std::uint64_t at = record.headerOffset;
  if (at > limit || limit - at < kLocalBytes) return Result::Damaged;
  const char* p = window.at(at, kLocalBytes);
  if (p == nullptr) return damaged();
  const std::size_t nameLength = le16(p + 26);
  const std::size_t extraLength = le16(p + 28);
  const std::size_t whole = kLocalBytes + nameLength + extraLength;
  if (limit - at < whole) return Result::Damaged;
  p = window.at(at, whole);
  if (p == nullptr) return damaged();
  if (le32(p) != kLocalHeader) return Result::Damaged;
  const std::uint8_t system = static_cast<std::uint8_t>(p[5]);
  const std::uint16_t flags = le16(p + 6);
  const std::uint16_t method = le16(p + 8);
  const std::uint32_t crc = le32(p + 14);
  std::uint64_t compressed = le32(p + 18);
  std::uint64_t size = le32(p + 22);
  const std::string_view name(p + kLocalBytes, nameLength);
  Extras extras;
  if (name != record.name ||
      (flags & (kEncrypted | kSizesAfterData | kUtf8Name)) !=
          (record.flags & (kEncrypted | kSizesAfterData | kUtf8Name)) ||
      method != record.method ||
      !parseExtras(std::string_view(p + kLocalBytes + nameLength, extraLength), extras) ||
      !widen(extras, {&size, &compressed}) ||
      !sameAttributes(extras, system, record.system, record.attributes)) {
    return Result::Damaged;
  }
  // Sizes and checksum may wait for the descriptor after the data; any given must be the record's.
  const bool later = flags & kSizesAfterData;
  auto agrees = [&](std::uint64_t local, std::uint64_t central) {
    return local == central || (later && local == 0);
  };
  if (!agrees(crc, record.crc) || !agrees(compressed, record.compressed) ||
      !agrees(size, record.size)) {
    return Result::Damaged;
  }
  const std::uint64_t dataOffset = at + whole;
  if (record.compressed > limit - dataOffset) return Result::Damaged;
  next = dataOffset + record.compressed;
  if (later) {
    // The descriptor's signature is optional; its sizes are 8 bytes each where the local header
    // has a ZIP64 field.
    const std::size_t fields = extras.zip64 ? 20 : 12;
    std::size_t signature = 0;
    if (limit - next >= 4) {
      const char* s = window.at(next, 4);
      if (s == nullptr) return damaged();
      if (le32(s) == kDataDescriptor) signature = 4;
    }
    if (limit - next < signature + fields) return Result::Damaged;
    const char* d = window.at(next + signature, fields);
    if (d == nullptr) return damaged();
    const std::uint64_t dCompressed = extras.zip64 ? le64(d + 4) : le32(d + 4);
    const std::uint64_t dSize = extras.zip64 ? le64(d + 12) : le32(d + 8);
    if (le32(d) != record.crc || dCompressed != record.compressed || dSize != record.size) {
      return Result::Damaged;
    }
    next += signature + fields;
  }
  entry.headerOffset = at;
  entry.dataOffset = dataOffset;
  entry.compressedSize = record.compressed;
  entry.size = record.size;
  entry.crc = record.crc;
  entry.method = record.method;
  entry.name = record.name;
  return Result::Ok;
}

}  // namespace

ZipDirectoryCheck::Result ZipDirectoryCheck::check(
    const ReadAt& read, std::uint64_t archiveSize,
    const std::function<bool(const Entry&)>& onEntry) {
  Window tail(read, archiveSize);
  Directory directory;
  if (Result found = findDirectory(tail, archiveSize, directory); found != Result::Ok) return found;
  // Records and local headers are read side by side, each through a window of its own.
  Window records(read, archiveSize);
  Window headers(read, archiveSize);
  std::uint64_t at = directory.offset;
  std::uint64_t expected = 0;  // where the next local header must begin
  std::uint64_t count = 0;
  Record record;
  Entry entry;
  while (at < directory.end) {
    if (Result r = readRecord(records, at, directory.end, record); r != Result::Ok) return r;
    if (record.flags & kEncrypted) return Result::Damaged;
    if (record.method != 0 && record.method != 8) return Result::Damaged;
    if (record.method == 0 && record.compressed != record.size) return Result::Damaged;
    if (record.name.empty() || record.name.find('\0') != std::string::npos) return Result::Damaged;
    // In the order they stand, each where the one before ended: never two at one header, never
    // one hidden inside another's data or beyond the walk.
    if (record.headerOffset != expected) return Result::Damaged;
    if (Result r = readLocal(headers, directory.offset, record, entry, expected); r != Result::Ok) {
      return r;
    }
    ++count;
    if (onEntry && !onEntry(entry)) return Result::Damaged;
  }
  if (expected != directory.offset || count != directory.entries) return Result::Damaged;
  return Result::Ok;
}

}  // namespace qelvarin
