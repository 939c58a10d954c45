/*
 * Writes attribute fields into a finished central directory and reads them back into a table keyed
 * by entry name. For writing, the end records in the tail give the directory's start, and a
 * CentralDirectoryRewriter copies the tail into a new string with the fields put in. For reading,
 * read() walks the records and hands them to add(), which a caller with its own walk can use
 * directly. forEntry() strips names as add() does, so both sides meet on one key.
 */
#include "archive/AttributeTable.h"

#include <string_view>

#include "archive/AttributeField.h"
#include "archive/CentralDirectoryRewriter.h"
#include "zip/CentralDirectory.h"
#include "zip/LittleEndian.h"
#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using namespace zip;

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
  // Where the directory begins is read from the end records, over the tail alone.
  Directory directory;
  // A directory that starts before the tail is not whole here, so its first records could not be
  // rewritten.
  if (!CentralDirectoryRewriter::findEnds(tail, tailOffset, directory) ||
      directory.offset < tailOffset) {
    return false;
  }
  std::size_t fieldBytes = 0;
  for (const auto& [at, bytes] : fields) fieldBytes += bytes.size();
  std::string rewritten;
  rewritten.reserve(tail.size() + fieldBytes);
  CentralDirectoryRewriter rewriter(tailOffset, directory.offset,
                                    CentralDirectoryRewriter::fromList(fields),
                                    [&](std::string_view bytes) {
                                      rewritten.append(bytes);
                                      return true;
                                    });
  if (!rewriter.add(tail) || !rewriter.finish()) return false;
  // The tail is replaced only after finish() has accepted the layout, so a failure leaves it as it
  // was.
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
  // Counted as encoded data, and only for fields that decoded, so a rejected field uses none of
  // the allowance.
  kept_ += data.size();
  // The folder's attributes travel with the first entry only.
  if (index == 0) folder_ = std::move(decoded.folder);
  if (!decoded.entry.empty()) {
    // Under the name the entry is made with.
    std::string made = record.name;
    NameField::find(extra, made);
    // A later record of the same name replaces the earlier one's attributes; "docs/" and "docs"
    // are the same name here.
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
