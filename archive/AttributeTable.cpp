#include "archive/AttributeTable.h"

#include <string_view>

#include "archive/AttributeField.h"
#include "zip/CentralDirectory.h"
#include "zip/LittleEndian.h"
#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using namespace zip;

bool signatureAt(std::string_view bytes, std::size_t at, std::uint32_t signature) {
  return bytes.size() >= at + kSignatureBytes && le32(bytes.data() + at) == signature;
}

std::string strippedName(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

}  // namespace

bool AttributeTable::addToCentralDirectory(
    std::string& tail, std::uint64_t tailOffset,
    const std::vector<std::pair<std::uint64_t, std::string>>& fields) {
  if (fields.empty()) return true;
  if (tail.size() < kEndBytes) return false;
  // The end records are found as every reader of ours finds them, over the tail alone: the bytes
  // before it are never looked at, and stand in as zeros, which hold no record.
  const std::uint64_t archiveSize = tailOffset + tail.size();
  const ReadAt inTail = [&](std::uint64_t offset, char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      data[i] = offset + i < tailOffset ? '\0' : tail[offset + i - tailOffset];
    }
    return true;
  };
  Window window(inTail, archiveSize);
  Directory directory;
  if (findDirectory(window, archiveSize, directory) != ReadResult::Ok) return false;
  // libarchive ends an archive with the end record, without a comment; the directory is in the
  // tail.
  const std::size_t endAt = tail.size() - kEndBytes;
  if (directory.comment != archiveSize || directory.offset < tailOffset) return false;
  const auto start = static_cast<std::size_t>(directory.offset - tailOffset);
  const auto end = static_cast<std::size_t>(directory.end - tailOffset);
  const bool zip64 = end != endAt;

  // The directory is rewritten record by record into one string of the size it will have, so that
  // a directory of a million records is held twice at most, never more.
  std::size_t fieldBytes = 0;
  for (const auto& [at, bytes] : fields) fieldBytes += bytes.size();
  std::string rewritten;
  rewritten.reserve(tail.size() + fieldBytes);
  rewritten.append(tail, 0, start);
  auto field = fields.begin();
  std::uint64_t index = 0;
  for (std::size_t at = start; at < end; ++index) {
    if (end - at < kCentralBytes || !signatureAt(tail, at, kCentralHeader)) return false;
    const std::size_t length = recordLength(tail.data() + at);
    if (end - at < length) return false;
    const std::size_t name = le16(tail.data() + at + CentralAt::kNameLength);
    const std::size_t extra = le16(tail.data() + at + CentralAt::kExtraLength);
    while (field != fields.end() && field->first < index) ++field;
    const std::size_t recordAt = rewritten.size();
    if (field != fields.end() && field->first == index &&
        extra + field->second.size() <= kMostExtra) {
      // The field goes after the record's own extra fields, before its comment.
      const std::size_t fieldAt = kCentralBytes + name + extra;
      rewritten.append(tail, at, fieldAt);
      rewritten += field->second;
      rewritten.append(tail, at + fieldAt, length - fieldAt);
      storeLe(rewritten, recordAt + CentralAt::kExtraLength, extra + field->second.size(), 2);
    } else {
      rewritten.append(tail, at, length);
    }
    at += length;
  }
  const std::uint64_t added = rewritten.size() - end;
  if (added == 0) return true;
  std::string rest(tail, end);
  // The end records follow the directory; what they say of its size, and where the ZIP64 end
  // record now stands, grows by what was added.
  const std::size_t restEnd = rest.size() - kEndBytes;
  const std::uint64_t shortSize = le32(rest.data() + restEnd + EndAt::kDirectorySize);
  if (shortSize != kMarker32) {
    if (shortSize + added >= kMarker32) {
      if (!zip64) return false;
      storeLe(rest, restEnd + EndAt::kDirectorySize, kMarker32, 4);
    } else {
      storeLe(rest, restEnd + EndAt::kDirectorySize, shortSize + added, 4);
    }
  }
  if (zip64) {
    storeLe(rest, End64At::kDirectorySize, directory.size + added, 8);
    const std::size_t locator = restEnd - kLocatorBytes;
    storeLe(rest, locator + LocatorAt::kEnd64Offset,
            le64(rest.data() + locator + LocatorAt::kEnd64Offset) + added, 8);
  }
  rewritten += rest;
  tail = std::move(rewritten);
  return true;
}

void AttributeTable::add(std::uint64_t index, const char* recordBytes, const zip::Record& record) {
  if (kept_ >= kMostBytes) return;
  const std::string_view extra(recordBytes + kCentralBytes + record.name.size(),
                               le16(recordBytes + CentralAt::kExtraLength));
  std::string_view data;
  AttributeField::Decoded decoded;
  if (!AttributeField::find(extra, data) || !AttributeField::decode(data, decoded)) return;
  kept_ += data.size();
  // The folder's attributes travel with the first entry only.
  if (index == 0) folder_ = std::move(decoded.folder);
  if (!decoded.entry.empty()) {
    // Under the name the entry is made with.
    std::string made = record.name;
    NameField::find(extra, made);
    entries_[strippedName(std::move(made))] = std::move(decoded.entry);
  }
}

AttributeTable AttributeTable::read(const ReadAt& readAt, std::uint64_t size) {
  AttributeTable table;
  Window tail(readAt, size);
  Directory directory;
  if (findDirectory(tail, size, directory) != ReadResult::Ok) return table;
  Window records(readAt, size);
  std::uint64_t at = directory.offset;
  Record record;
  for (std::uint64_t index = 0; at < directory.end && table.kept_ < kMostBytes; ++index) {
    const char* bytes = nullptr;
    if (readRecord(records, at, directory.end, record, bytes) != ReadResult::Ok) break;
    table.add(index, bytes, record);
  }
  return table;
}

const AttributeList* AttributeTable::forEntry(const std::string& name) const {
  if (entries_.empty()) return nullptr;
  auto found = entries_.find(strippedName(name));
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace qelvarin
