#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvarin::zip {

// Every signature, fixed length, flag and extra-field id of the ZIP format as this program writes
// and reads it, and the records the readers share. Nothing else in the program spells one of these
// numbers: a reader, a writer or a check that needs one takes it from here.

// Signatures: the first four bytes of each kind of record.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kEndRecord64 = 0x06064b50;
constexpr std::uint32_t kLocator64 = 0x07064b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;

// A signature as the bytes that stand in a file, for a search through them.
constexpr std::array<char, 4> signatureBytes(std::uint32_t signature) {
  return {static_cast<char>(signature & 0xFF), static_cast<char>(signature >> 8 & 0xFF),
          static_cast<char>(signature >> 16 & 0xFF), static_cast<char>(signature >> 24 & 0xFF)};
}

// The fixed part of each record, signature included; the variable parts follow it.
constexpr std::size_t kSignatureBytes = 4;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kEnd64Bytes = 56;
// A data descriptor with its signature: 4-byte sizes, or 8-byte ones after a header with a ZIP64
// field.
constexpr std::size_t kDescriptorBytes = 16;
constexpr std::size_t kDescriptor64Bytes = 24;
// The header of an extra field: its id and the size of its data.
constexpr std::size_t kExtraHeaderBytes = 4;

// Where each field stands in a record, counted from the first byte of its signature (of its id,
// for an extra field). Each fixed part ends where its *Bytes above says.
struct LocalAt {
  static constexpr std::size_t kSystem = 5;  // the high byte of "version needed"
  static constexpr std::size_t kFlags = 6;
  static constexpr std::size_t kMethod = 8;
  static constexpr std::size_t kCrc = 14;
  static constexpr std::size_t kCompressed = 18;
  static constexpr std::size_t kSize = 22;
  static constexpr std::size_t kNameLength = 26;
  static constexpr std::size_t kExtraLength = 28;
};
struct CentralAt {
  static constexpr std::size_t kSystem = 5;  // the high byte of "made by"
  static constexpr std::size_t kFlags = 8;
  static constexpr std::size_t kMethod = 10;
  static constexpr std::size_t kDosTime = 12;
  static constexpr std::size_t kDosDate = 14;
  static constexpr std::size_t kCrc = 16;
  static constexpr std::size_t kCompressed = 20;
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kNameLength = 28;
  static constexpr std::size_t kExtraLength = 30;
  static constexpr std::size_t kCommentLength = 32;
  static constexpr std::size_t kDiskStart = 34;
  static constexpr std::size_t kAttributes = 38;
  static constexpr std::size_t kHeaderOffset = 42;
};
struct DescriptorAt {
  static constexpr std::size_t kCrc = 4;
  static constexpr std::size_t kCompressed = 8;
  static constexpr std::size_t kSize = 12;    // after 4-byte sizes
  static constexpr std::size_t kSize64 = 16;  // after 8-byte sizes
};
struct EndAt {
  static constexpr std::size_t kDisk = 4;
  static constexpr std::size_t kDirectoryDisk = 6;
  static constexpr std::size_t kEntriesOnDisk = 8;
  static constexpr std::size_t kEntries = 10;
  static constexpr std::size_t kDirectorySize = 12;
  static constexpr std::size_t kDirectoryOffset = 16;
  static constexpr std::size_t kCommentLength = 20;
};
struct LocatorAt {
  static constexpr std::size_t kDisk = 4;
  static constexpr std::size_t kEnd64Offset = 8;
  static constexpr std::size_t kDisks = 16;
};
struct End64At {
  static constexpr std::size_t kRecordSize = 4;  // what follows this field
  static constexpr std::size_t kDisk = 16;
  static constexpr std::size_t kDirectoryDisk = 20;
  static constexpr std::size_t kEntriesOnDisk = 24;
  static constexpr std::size_t kEntries = 32;
  static constexpr std::size_t kDirectorySize = 40;
  static constexpr std::size_t kDirectoryOffset = 48;
};
struct ExtraAt {
  static constexpr std::size_t kId = 0;
  static constexpr std::size_t kSize = 2;
};
// The end record's comment, and any name or extra area, has a 16-bit length.
constexpr std::size_t kMostComment = 0xFFFF;
constexpr std::size_t kMostExtra = 0xFFFF;

// Flags.
constexpr std::uint16_t kSizesAfterData = 0x0008;
// Traditional, strong and central-directory encryption.
constexpr std::uint16_t kEncrypted = 0x0001 | 0x0040 | 0x2000;
constexpr std::uint16_t kUtf8Name = 0x0800;
// The flags that change how an entry reads: a local header must have its record's.
constexpr std::uint16_t kReadingFlags = kEncrypted | kSizesAfterData | kUtf8Name;

// Methods.
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// The "made by" system whose external attributes hold a Unix mode in their high 16 bits.
constexpr std::uint8_t kUnixSystem = 3;
// The DOS directory bit of the external attributes.
constexpr std::uint32_t kDosDirectory = 0x10;

// A field that holds this sends a reader to the ZIP64 records for the real value.
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;

// Extra-field ids: the standard ones we read or refuse, and our own.
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kExtendedTimeField = 0x5455;     // "UT": Unix times, 32-bit signed seconds
constexpr std::uint16_t kUnicodePathField = 0x7075;      // "up": a second name, refused
constexpr std::uint16_t kLocalAttributesField = 0x6c78;  // "xl": libarchive's local attributes
constexpr std::uint16_t kTimeFieldId = 0x7451;           // ours: the exact time (TimeField)
constexpr std::uint16_t kNameFieldId = 0x6E51;           // ours: the raw name (NameField)
constexpr std::uint16_t kSameFileFieldId = 0x6C51;       // ours: a hard link (SameFileField)
constexpr std::uint16_t kAttributeFieldId = 0x7651;      // ours: attributes (AttributeField)

// The extra fields of one header, which must fill its extra area exactly.
struct Extras {
  bool zip64 = false;
  std::string_view zip64Field;
  bool localAttributes = false;
  std::string_view localAttributesField;
};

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

// Where an entry's data stands in the archive, and what it must be once read: what a record and
// its local header agree on.
struct EntryData {
  std::uint64_t dataOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

// Where the central directory lies, from the end records.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the records after it begin
  std::uint64_t entries = 0;
  std::uint64_t comment = 0;  // where the end record's comment begins; it runs to the end
};

}  // namespace qelvarin::zip
