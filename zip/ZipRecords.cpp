/*
 * Turns the raw bytes of ZIP headers, descriptors and end records into the structs that the checks
 * compare, and turns down those that break its rules. A caller first asks for the length from a
 * header's fixed part, gathers that many bytes and only then parses, because the parsers read the
 * name and extra fields with no bound of their own. Both header parsers run parseExtras and then
 * widen, so sizes are 64-bit before they are compared. The end records build up one Directory:
 * parseEnd fills it, parseEnd64 may replace its values, and placed judges the result.
 */
#include "zip/ZipRecords.h"

#include <initializer_list>

#include "zip/LittleEndian.h"

namespace qelvarin::zip {

namespace {

// Takes from the ZIP64 field, in order, the 64-bit value of each field that holds the 32-bit
// marker; a field too short for them is damage.
bool widen(const Extras& extras, std::initializer_list<std::uint64_t*> values) {
  std::size_t at = 0;
  for (std::uint64_t* value : values) {
    // Without a ZIP64 field the marker is kept as a literal value.
    if (*value != kMarker32 || !extras.zip64) continue;
    // `at` grows by 8 only after this check, so the subtraction cannot wrap. When size and
    // headerOffset hold the marker and compressed does not, size takes bytes 0 to 7 and
    // headerOffset bytes 8 to 15.
    if (extras.zip64Field.size() - at < 8) return false;
    *value = le64(extras.zip64Field.data() + at);
    at += 8;
  }
  return true;
}

// The system and external attributes an "xl" field gives, parsed as libarchive parses it.
std::optional<std::pair<std::uint8_t, std::uint32_t>> fromLocalAttributes(const Extras& extras,
                                                                          std::uint8_t system) {
  if (!extras.localAttributes) return std::nullopt;
  const std::string_view field = extras.localAttributesField;
  if (field.empty()) return std::nullopt;
  const auto bitmap = static_cast<unsigned char>(field[0]);
  std::size_t at = 1;
  // The bitmap runs on while a byte has its top bit set. Only bits of its first byte are used
  // below; the other bytes are stepped over.
  for (unsigned char last = bitmap; (last & 0x80) && at < field.size(); ++at) {
    last = static_cast<unsigned char>(field[at]);
  }
  if (bitmap & 1) {
    if (field.size() - at < 2) return std::nullopt;
    // For a field of 05 1E 03 00 00 A4 81, bits 0 and 2 are set: 1E 03 reads as 0x031E, whose high
    // byte gives system 3, and the last four bytes give attributes 0x81A40000.
    system = static_cast<std::uint8_t>(le16(field.data() + at) >> 8);
    at += 2;
  }
  if (bitmap & 2) {
    if (field.size() - at < 2) return std::nullopt;
    // The value is not used, but skipping it keeps `at` on the attributes that follow.
    at += 2;
  }
  if (!(bitmap & 4) || field.size() - at < 4) return std::nullopt;
  return std::make_pair(system, le32(field.data() + at));
}

}  // namespace

// `out` must be fresh, since its flags are how a repeated field is noticed. The views stored in it
// point into `extra` and last no longer than those bytes.
bool parseExtras(std::string_view extra, Extras& out) {
  for (std::size_t at = 0; at < extra.size();) {
    if (extra.size() - at < kExtraHeaderBytes) return false;
    const std::uint16_t id = le16(extra.data() + at + ExtraAt::kId);
    const std::size_t length = le16(extra.data() + at + ExtraAt::kSize);
    // The check above keeps the right side from wrapping. In an area of 8 bytes, a field that
    // claims 5 has only 4 left after its id and size, and fails.
    if (length > extra.size() - at - kExtraHeaderBytes) return false;
    const std::string_view field = extra.substr(at + kExtraHeaderBytes, length);
    switch (id) {
      case kZip64Field:
        if (out.zip64) return false;
        out.zip64 = true;
        out.zip64Field = field;
        break;
      case kUnicodePathField:
        return false;
      case kLocalAttributesField:
        if (out.localAttributes) return false;
        out.localAttributes = true;
        out.localAttributesField = field;
        break;
      // Unknown fields are accepted and skipped by their length.
      default:
        break;
    }
    at += kExtraHeaderBytes + length;
  }
  return true;
}

// The sum is taken in size_t, so three full 16-bit lengths do not wrap: at most 46 + 3 * 65535 =
// 196651.
std::size_t recordLength(const char* p) {
  return kCentralBytes + le16(p + CentralAt::kNameLength) + le16(p + CentralAt::kExtraLength) +
         le16(p + CentralAt::kCommentLength);
}

bool parseRecord(const char* p, Record& record) {
  if (le32(p) != kCentralHeader) return false;
  const std::size_t nameLength = le16(p + CentralAt::kNameLength);
  const std::size_t extraLength = le16(p + CentralAt::kExtraLength);
  record.system = static_cast<std::uint8_t>(p[CentralAt::kSystem]);
  record.flags = le16(p + CentralAt::kFlags);
  record.method = le16(p + CentralAt::kMethod);
  record.crc = le32(p + CentralAt::kCrc);
  record.compressed = le32(p + CentralAt::kCompressed);
  record.size = le32(p + CentralAt::kSize);
  record.attributes = le32(p + CentralAt::kAttributes);
  record.headerOffset = le32(p + CentralAt::kHeaderOffset);
  record.name.assign(p + kCentralBytes, nameLength);
  Extras extras;
  // The order counts: widen needs what parseExtras finds, and takes the values in the order the
  // ZIP64 field stores them, uncompressed size first. On false, `record` is left partly filled.
  if (le16(p + CentralAt::kDiskStart) != 0 ||
      !parseExtras(std::string_view(p + kCentralBytes + nameLength, extraLength), extras) ||
      !widen(extras, {&record.size, &record.compressed, &record.headerOffset})) {
    return false;
  }
  if ((record.flags & kEncrypted) || (record.method != kStored && record.method != kDeflated)) {
    return false;
  }
  // Tested after widen, so that two markers are not taken for equal sizes.
  if (record.method == kStored && record.compressed != record.size) return false;
  return !record.name.empty() && record.name.find('\0') == std::string::npos;
}

std::size_t localLength(const char* p) {
  return kLocalBytes + le16(p + LocalAt::kNameLength) + le16(p + LocalAt::kExtraLength);
}

bool parseLocal(const char* p, Local& local) {
  if (le32(p) != kLocalHeader) return false;
  const std::size_t nameLength = le16(p + LocalAt::kNameLength);
  const std::size_t extraLength = le16(p + LocalAt::kExtraLength);
  local.flags = le16(p + LocalAt::kFlags);
  local.method = le16(p + LocalAt::kMethod);
  local.crc = le32(p + LocalAt::kCrc);
  local.compressed = le32(p + LocalAt::kCompressed);
  local.size = le32(p + LocalAt::kSize);
  local.name = std::string_view(p + kLocalBytes, nameLength);
  Extras extras;
  if (!parseExtras(std::string_view(p + kLocalBytes + nameLength, extraLength), extras) ||
      !widen(extras, {&local.size, &local.compressed})) {
    return false;
  }
  // The field's presence alone decides the width of the descriptor's sizes, even if neither size
  // held the marker.
  local.zip64 = extras.zip64;
  // The header's own system byte is the fallback for an "xl" field that gives attributes but no
  // system.
  local.attributes = fromLocalAttributes(extras, static_cast<std::uint8_t>(p[LocalAt::kSystem]));
  return true;
}

bool agrees(const Local& local, const Record& record) {
  if (local.name != record.name ||
      (local.flags & kReadingFlags) != (record.flags & kReadingFlags) ||
      local.method != record.method) {
    return false;
  }
  // A local header that gives no attributes has nothing to contradict, so it passes.
  if (local.attributes && *local.attributes != std::make_pair(record.system, record.attributes)) {
    return false;
  }
  // With the flag set, a local checksum of 0 passes against any record value, but a nonzero one
  // must still match. With the flag clear, 0 passes only against 0.
  const bool later = local.flags & kSizesAfterData;
  auto same = [&](std::uint64_t value, std::uint64_t central) {
    return value == central || (later && value == 0);
  };
  return same(local.crc, record.crc) && same(local.compressed, record.compressed) &&
         same(local.size, record.size);
}

std::size_t descriptorLength(bool zip64) {
  return zip64 ? kDescriptor64Bytes : kDescriptorBytes;
}

bool descriptorHolds(const char* p, bool zip64, std::uint32_t crc, std::uint64_t compressed,
                     std::uint64_t size) {
  // The compressed size starts at the same place in both forms. Its width moves the uncompressed
  // size, which is why that one has two offsets.
  const char* sizes = p + DescriptorAt::kCompressed;
  const std::uint64_t dCompressed = zip64 ? le64(sizes) : le32(sizes);
  const std::uint64_t dSize =
      zip64 ? le64(p + DescriptorAt::kSize64) : le32(p + DescriptorAt::kSize);
  return le32(p) == kDataDescriptor && le32(p + DescriptorAt::kCrc) == crc &&
         dCompressed == compressed && dSize == size;
}

// `directory` is written before the signature is judged, so its values count only when this
// returns true. They may still be markers, which parseEnd64 resolves.
bool parseEnd(const char* p, std::uint64_t endOffset, Directory& directory) {
  const std::uint16_t disk = le16(p + EndAt::kDisk);
  const std::uint16_t directoryDisk = le16(p + EndAt::kDirectoryDisk);
  const std::uint64_t onDisk = le16(p + EndAt::kEntriesOnDisk);
  directory.entries = le16(p + EndAt::kEntries);
  directory.size = le32(p + EndAt::kDirectorySize);
  directory.offset = le32(p + EndAt::kDirectoryOffset);
  directory.end = endOffset;
  directory.comment = endOffset + kEndBytes;
  return le32(p) == kEndRecord && disk == 0 && directoryDisk == 0 && onDisk == directory.entries;
}

bool isLocator(const char* p) {
  return le32(p) == kLocator64;
}

bool parseEnd64(const char* p, std::uint64_t end64Offset, Directory& directory) {
  const char* locator = p + kEnd64Bytes;
  // One disk in total, and a locator that points at the very place where the record was found: a
  // reader that follows it lands on the same record.
  if (le32(locator) != kLocator64 || le32(locator + LocatorAt::kDisk) != 0 ||
      le32(locator + LocatorAt::kDisks) != 1 ||
      le64(locator + LocatorAt::kEnd64Offset) != end64Offset) {
    return false;
  }
  // The record's size counts what follows its size field.
  constexpr std::uint64_t kEnd64RecordSize = kEnd64Bytes - End64At::kRecordSize - 8;
  // Only the exact size passes, so nothing can stand between the record's fixed fields and the
  // locator read at kEnd64Bytes.
  if (le32(p) != kEndRecord64 || le64(p + End64At::kRecordSize) != kEnd64RecordSize ||
      le32(p + End64At::kDisk) != 0 || le32(p + End64At::kDirectoryDisk) != 0 ||
      le64(p + End64At::kEntriesOnDisk) != le64(p + End64At::kEntries)) {
    return false;
  }
  const std::uint64_t entries = le64(p + End64At::kEntries);
  const std::uint64_t size = le64(p + End64At::kDirectorySize);
  const std::uint64_t offset = le64(p + End64At::kDirectoryOffset);
  // A plain entry count of 5 requires 5 here too; only a plain count equal to the marker leaves
  // the 64-bit count free to differ.
  if ((directory.entries != kMarker16 && directory.entries != entries) ||
      (directory.size != kMarker32 && directory.size != size) ||
      (directory.offset != kMarker32 && directory.offset != offset)) {
    return false;
  }
  directory.entries = entries;
  directory.size = size;
  directory.offset = offset;
  // The directory now has to end at the ZIP64 end record instead of the plain one.
  directory.end = end64Offset;
  return true;
}

bool placed(const Directory& directory) {
  // The first test keeps the subtraction from wrapping, and no sum of offset and size is formed
  // that could overflow. An offset of 100 and an end of 250 require a size of 150.
  return directory.offset <= directory.end && directory.size == directory.end - directory.offset;
}

}  // namespace qelvarin::zip
