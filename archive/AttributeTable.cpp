#include "archive/AttributeTable.h"

#include <string_view>

#include "archive/AttributeField.h"
#include "zip/CentralDirectory.h"
#include "zip/LittleEndian.h"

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
  const std::size_t endAt = tail.size() - kEndBytes;
  if (!signatureAt(tail, endAt, kEndRecord) || le16(tail.data() + endAt + 20) != 0) return false;
  const bool zip64 = endAt >= kLocatorBytes && signatureAt(tail, endAt - kLocatorBytes, kLocator64);
  std::uint64_t directoryAt = le32(tail.data() + endAt + 16);
  std::uint64_t directorySize = le32(tail.data() + endAt + 12);
  std::size_t recordAt = 0;
  // Where the end records begin: the directory must end before them.
  std::size_t recordsAt = endAt;
  if (zip64) {
    const std::uint64_t absolute = le64(tail.data() + endAt - kLocatorBytes + 8);
    const std::size_t locatorAt = endAt - kLocatorBytes;
    if (absolute < tailOffset || absolute - tailOffset > locatorAt ||
        locatorAt - (absolute - tailOffset) < kEnd64Bytes) {
      return false;
    }
    recordAt = static_cast<std::size_t>(absolute - tailOffset);
    if (!signatureAt(tail, recordAt, kEndRecord64)) return false;
    directorySize = le64(tail.data() + recordAt + 40);
    directoryAt = le64(tail.data() + recordAt + 48);
    recordsAt = recordAt;
  }
  if (directoryAt < tailOffset || directoryAt - tailOffset > recordsAt ||
      directorySize > recordsAt - (directoryAt - tailOffset)) {
    return false;
  }
  const auto start = static_cast<std::size_t>(directoryAt - tailOffset);
  const auto end = start + static_cast<std::size_t>(directorySize);

  std::string rewritten(tail, 0, start);
  rewritten.reserve(tail.size() + fields.size() * 64);
  auto field = fields.begin();
  std::uint64_t index = 0;
  for (std::size_t at = start; at < end; ++index) {
    if (end - at < kCentralBytes || !signatureAt(tail, at, kCentralHeader)) return false;
    const std::size_t name = le16(tail.data() + at + 28), extra = le16(tail.data() + at + 30),
                      comment = le16(tail.data() + at + 32);
    const std::size_t length = kCentralBytes + name + extra + comment;
    if (end - at < length) return false;
    std::string record(tail, at, length);
    while (field != fields.end() && field->first < index) ++field;
    if (field != fields.end() && field->first == index &&
        extra + field->second.size() <= kMostExtra) {
      storeLe(record, 30, extra + field->second.size(), 2);
      record.insert(kCentralBytes + name + extra, field->second);
    }
    rewritten += record;
    at += length;
  }
  const std::uint64_t added = rewritten.size() - end;
  if (added == 0) return true;
  std::string rest(tail, end);
  // The end records follow the directory; what they say of its size, and where the ZIP64 end
  // record now stands, grows by what was added.
  const std::size_t restEnd = rest.size() - kEndBytes;
  const std::uint64_t shortSize = le32(rest.data() + restEnd + 12);
  if (shortSize != kMarker32) {
    if (shortSize + added >= kMarker32) {
      if (!zip64) return false;
      storeLe(rest, restEnd + 12, kMarker32, 4);
    } else {
      storeLe(rest, restEnd + 12, shortSize + added, 4);
    }
  }
  if (zip64) {
    const std::size_t record = recordAt - end;
    storeLe(rest, record + 40, directorySize + added, 8);
    const std::size_t locator = restEnd - kLocatorBytes;
    storeLe(rest, locator + 8, le64(rest.data() + locator + 8) + added, 8);
  }
  tail = std::move(rewritten) + rest;
  return true;
}

void AttributeTable::add(std::uint64_t index, const char* recordBytes, const zip::Record& record) {
  if (kept_ >= kMostBytes) return;
  const std::string_view extra(recordBytes + kCentralBytes + record.name.size(),
                               le16(recordBytes + 30));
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
