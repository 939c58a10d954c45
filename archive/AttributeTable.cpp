#include "archive/AttributeTable.h"

#include <algorithm>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/AttributeField.h"
#include "archive/ZipStager.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {

namespace {

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kLongestComment = 0xffff;
constexpr std::size_t kWindow = 1 << 20;

std::uint64_t getLe(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

void setLe(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
  }
}

bool signatureAt(std::string_view bytes, std::size_t at, std::uint32_t signature) {
  return bytes.size() >= at + 4 && getLe(bytes, at, 4) == signature;
}

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;

std::string strippedName(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// Where the central directory lies, from the end records.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Reads the central directory a window at a time.
class WindowReader {
 public:
  WindowReader(const AttributeTable::ReadAt& readAt, std::uint64_t end)
      : readAt_(readAt), end_(end) {}
  // The `size` bytes at offset, or an empty view when they are not in the directory.
  std::string_view at(std::uint64_t offset, std::size_t size) {
    if (offset > end_ || end_ - offset < size) return {};
    if (offset < start_ || offset + size > start_ + buffer_.size()) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size, kWindow), end_ - offset));
      buffer_.resize(length);
      if (!readAt_(offset, buffer_.data(), length)) {
        buffer_.clear();
        return {};
      }
      start_ = offset;
    }
    return std::string_view(buffer_).substr(static_cast<std::size_t>(offset - start_), size);
  }

 private:
  const AttributeTable::ReadAt& readAt_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::string buffer_;
};

bool findDirectory(const AttributeTable::ReadAt& readAt, std::uint64_t size, Directory& found) {
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecord + kLongestComment));
  if (length < kEndRecord) return false;
  std::string tail(length, '\0');
  if (!readAt(size - length, tail.data(), length)) return false;
  // The end record is the one whose comment reaches exactly to the end.
  for (std::size_t comment = 0; comment + kEndRecord <= length; ++comment) {
    const std::size_t at = length - kEndRecord - comment;
    if (!signatureAt(tail, at, kEndSignature) || getLe(tail, at + 20, 2) != comment) continue;
    found = {getLe(tail, at + 10, 2), getLe(tail, at + 12, 4), getLe(tail, at + 16, 4)};
    const std::uint64_t endAt = size - length + at;
    if (found.entries == 0xffff || found.size == 0xffffffff || found.offset == 0xffffffff) {
      if (at < kZip64Locator || !signatureAt(tail, at - kZip64Locator, kLocatorSignature)) {
        return false;
      }
      const std::uint64_t recordAt = getLe(tail, at - kZip64Locator + 8, 8);
      std::string record(kZip64EndRecord, '\0');
      if (recordAt > endAt || endAt - recordAt < kZip64EndRecord ||
          !readAt(recordAt, record.data(), record.size()) ||
          !signatureAt(record, 0, kZip64EndSignature)) {
        return false;
      }
      found = {getLe(record, 32, 8), getLe(record, 40, 8), getLe(record, 48, 8)};
    }
    return found.offset <= endAt && found.size <= endAt - found.offset;
  }
  return false;
}

}  // namespace

bool AttributeTable::addToCentralDirectory(
    std::string& tail, std::uint64_t tailOffset,
    const std::vector<std::pair<std::uint64_t, std::string>>& fields) {
  if (fields.empty()) return true;
  if (tail.size() < kEndRecord) return false;
  const std::size_t endAt = tail.size() - kEndRecord;
  if (!signatureAt(tail, endAt, kEndSignature) || getLe(tail, endAt + 20, 2) != 0) return false;
  const bool zip64 =
      endAt >= kZip64Locator && signatureAt(tail, endAt - kZip64Locator, kLocatorSignature);
  std::uint64_t directoryAt = getLe(tail, endAt + 16, 4);
  std::uint64_t directorySize = getLe(tail, endAt + 12, 4);
  std::size_t recordAt = 0;
  // Where the end records begin: the directory must end before them.
  std::size_t recordsAt = endAt;
  if (zip64) {
    const std::uint64_t absolute = getLe(tail, endAt - kZip64Locator + 8, 8);
    const std::size_t locatorAt = endAt - kZip64Locator;
    if (absolute < tailOffset || absolute - tailOffset > locatorAt ||
        locatorAt - (absolute - tailOffset) < kZip64EndRecord) {
      return false;
    }
    recordAt = static_cast<std::size_t>(absolute - tailOffset);
    if (!signatureAt(tail, recordAt, kZip64EndSignature)) return false;
    directorySize = getLe(tail, recordAt + 40, 8);
    directoryAt = getLe(tail, recordAt + 48, 8);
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
    if (end - at < kCentralHeader || !signatureAt(tail, at, kCentralSignature)) return false;
    const std::size_t name = getLe(tail, at + 28, 2), extra = getLe(tail, at + 30, 2),
                      comment = getLe(tail, at + 32, 2);
    const std::size_t length = kCentralHeader + name + extra + comment;
    if (end - at < length) return false;
    std::string record(tail, at, length);
    while (field != fields.end() && field->first < index) ++field;
    if (field != fields.end() && field->first == index && extra + field->second.size() <= 0xffff) {
      setLe(record, 30, 2, extra + field->second.size());
      record.insert(kCentralHeader + name + extra, field->second);
    }
    rewritten += record;
    at += length;
  }
  const std::uint64_t added = rewritten.size() - end;
  if (added == 0) return true;
  std::string rest(tail, end);
  // The end records follow the directory; what they say of its size, and where the ZIP64 end
  // record now stands, grows by what was added.
  const std::size_t restEnd = rest.size() - kEndRecord;
  const std::uint64_t shortSize = getLe(rest, restEnd + 12, 4);
  if (shortSize != 0xffffffff) {
    if (shortSize + added >= 0xffffffff) {
      if (!zip64) return false;
      setLe(rest, restEnd + 12, 4, 0xffffffff);
    } else {
      setLe(rest, restEnd + 12, 4, shortSize + added);
    }
  }
  if (zip64) {
    const std::size_t record = recordAt - end;
    setLe(rest, record + 40, 8, directorySize + added);
    const std::size_t locator = restEnd - kZip64Locator;
    setLe(rest, locator + 8, 8, getLe(rest, locator + 8, 8) + added);
  }
  tail = std::move(rewritten) + rest;
  return true;
}

AttributeTable AttributeTable::read(const ReadAt& readAt, std::uint64_t size) {
  AttributeTable table;
  Directory directory;
  if (!findDirectory(readAt, size, directory)) return table;
  WindowReader reader(readAt, directory.offset + directory.size);
  std::uint64_t at = directory.offset;
  std::uint64_t kept = 0;
  for (std::uint64_t index = 0; index < directory.entries && kept < kMostBytes; ++index) {
    std::string_view header = reader.at(at, kCentralHeader);
    if (header.empty() || !signatureAt(header, 0, kCentralSignature)) break;
    const std::size_t name = getLe(header, 28, 2), extra = getLe(header, 30, 2),
                      comment = getLe(header, 32, 2);
    std::string_view record = reader.at(at, kCentralHeader + name + extra);
    if (record.empty()) break;
    at += kCentralHeader + name + extra + comment;
    std::string_view data;
    AttributeField::Decoded decoded;
    if (!AttributeField::find(record.substr(kCentralHeader + name), data) ||
        !AttributeField::decode(data, decoded)) {
      continue;
    }
    kept += data.size();
    // The folder's attributes travel with the first entry only.
    if (index == 0) table.folder_ = std::move(decoded.folder);
    if (!decoded.entry.empty()) {
      // Under the name the entry is made with.
      std::string made(record.substr(kCentralHeader, name));
      NameField::find(record.substr(kCentralHeader + name), made);
      table.entries_[strippedName(std::move(made))] = std::move(decoded.entry);
    }
  }
  return table;
}

AttributeTable AttributeTable::ofArchive(int archiveFd, const ZipStager* staged) {
  if (staged != nullptr && staged->holdsAnything()) {
    return read([&](std::uint64_t offset, char* data,
                    std::size_t size) { return staged->readAt(offset, data, size); },
                staged->size());
  }
  struct stat status {};
  if (fstat(archiveFd, &status) != 0) return {};
  return read(
      [&](std::uint64_t offset, char* data, std::size_t size) {
        return pread(archiveFd, data, size, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(size);
      },
      static_cast<std::uint64_t>(status.st_size));
}

const AttributeList* AttributeTable::forEntry(const std::string& name) const {
  if (entries_.empty()) return nullptr;
  auto found = entries_.find(strippedName(name));
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace qelvarin
