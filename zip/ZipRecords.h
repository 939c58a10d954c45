#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvarin::zip {

// The pieces of a ZIP file that both ways of checking one read alike: by seeking (the archive on
// disk) and as a stream (the archive as it is unsealed).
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
constexpr std::uint16_t kSizesAfterData = 0x0008;
// Traditional, strong and central-directory encryption.
constexpr std::uint16_t kEncrypted = 0x0001 | 0x0040 | 0x2000;
constexpr std::uint16_t kUtf8Name = 0x0800;
// The flags that change how an entry reads: a local header must have its record's.
constexpr std::uint16_t kReadingFlags = kEncrypted | kSizesAfterData | kUtf8Name;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;

// The extra fields of one header, which must fill its extra area exactly.
struct Extras {
  bool zip64 = false;
  std::string_view zip64Field;
  bool localAttributes = false;
  std::string_view localAttributesField;
};
// False when the fields do not fill the area, one appears twice, or one gives the entry a second
// name (a Unicode path field, which some readers take and others do not).
bool parseExtras(std::string_view extra, Extras& out);

// One central record, as it stands. `system` is the high byte of "made by".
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
// The length of the record whose first 46 bytes stand at p.
std::size_t recordLength(const char* p);
// Parses the whole record at p (recordLength(p) bytes), signature included, and checks what every
// entry must be: on this disk, unencrypted, stored or deflated (stored: both sizes alike), named
// without a NUL. False when it is anything else.
bool parseRecord(const char* p, Record& record);

// One local header, as far as it must agree with its record.
struct Local {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  bool zip64 = false;  // a data descriptor then has 8-byte sizes
  std::string_view name;
  // What an "xl" field says of the maker's system and the external attributes, which libarchive
  // lets replace the record's: the entry would be a file to one reader and a link to another
  // unless they are the record's.
  std::optional<std::pair<std::uint8_t, std::uint32_t>> attributes;
};
// The length of the header whose first 30 bytes stand at p.
std::size_t localLength(const char* p);
// Parses the whole header at p (localLength(p) bytes), signature included; `local.name` points
// into it. False when it is damaged.
bool parseLocal(const char* p, Local& local);
// Whether a local header agrees with its record: name, flags that change the reading, method, and
// the checksum and sizes (which may be zero when they follow the data).
bool agrees(const Local& local, const Record& record);

// A data descriptor: its signature, then the checksum and both sizes (8 bytes each after a header
// with a ZIP64 field). The signature is required: without it the end of the data cannot be found
// as the archive streams past.
std::size_t descriptorLength(bool zip64);
// Whether the descriptor at p (descriptorLength bytes) holds these values.
bool descriptorHolds(const char* p, bool zip64, std::uint32_t crc, std::uint64_t compressed,
                     std::uint64_t size);

// Where the central directory lies, from the end records.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the records after it begin
  std::uint64_t entries = 0;
};
// Reads the plain end record at p, which stands at endOffset and whose comment runs to the end of
// the file. False when it is damaged.
bool parseEnd(const char* p, std::uint64_t endOffset, Directory& directory);
// Whether the 20 bytes at p, right before the plain end record, are a ZIP64 locator: then the
// ZIP64 end record must stand right before it.
bool isLocator(const char* p);
// The ZIP64 end record and its locator (kEnd64Bytes + kLocatorBytes at p, right before the plain
// end record), over the values parseEnd took: those stand unless they hold the marker that sends
// readers here. False when they are damaged.
bool parseEnd64(const char* p, std::uint64_t end64Offset, Directory& directory);
// The last check: the records fill the directory exactly, right before the end records.
bool placed(const Directory& directory);

}  // namespace qelvarin::zip
