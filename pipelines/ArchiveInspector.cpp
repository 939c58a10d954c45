#include "pipelines/ArchiveInspector.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "container/Gb18030.h"
#include "pipelines/AttributeField.h"
#include "pipelines/EntryChecks.h"
#include "pipelines/EntryDataCheck.h"
#include "pipelines/EntryPathCheck.h"
#include "pipelines/LittleEndian.h"
#include "pipelines/Utf8LocaleScope.h"
#include "pipelines/ZipStreamCheck.h"

namespace qelvarin {

namespace {

using Result = ZipExtractor::Result;

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

void addSaturating(std::uint64_t& sum, std::uint64_t more) {
  sum = more > UINT64_MAX / 4 - sum ? UINT64_MAX / 4 : sum + more;
}

// Whether the attributes a central record carries for its entry hold an ACL.
bool carriesAcl(const char* p, const zip::Record& record) {
  constexpr std::size_t kFixed = 46;
  const std::string_view extra(p + kFixed + record.name.size(), le16(p + 30));
  std::string_view data;
  AttributeField::Decoded decoded;
  if (!AttributeField::find(extra, data) || !AttributeField::decode(data, decoded)) return false;
  return std::any_of(decoded.entry.begin(), decoded.entry.end(), [](const Attribute& item) {
    return item.name == EntryAttributes::kAccessAcl || item.name == EntryAttributes::kDefaultAcl;
  });
}

// Follows the archive as the directory check walks it: each entry's data through its checks, and
// each record of the central directory through the checks an unlock makes of its entries.
class Inspection : public ZipStreamCheck::Observer {
 public:
  Inspection(std::uint64_t blockSize, const ArchiveInspector::OnEntry& onEntry,
             ArchiveInspector::Outcome& outcome)
      : blockSize_(blockSize), onEntry_(onEntry), outcome_(outcome) {}
  Inspection(const Inspection&) = delete;
  Inspection& operator=(const Inspection&) = delete;

  void entryBegins(const zip::Local& local) override { data_.begin(local.method); }
  void entryData(std::string_view bytes) override { data_.data(bytes); }
  void entryEnds(std::uint32_t crc, std::uint64_t size) override {
    const Result result = data_.end(crc, size);
    if (dataResult_ == Result::Ok) dataResult_ = result;
  }
  void record(const char* p, const zip::Record& record) override {
    if (refused_ != Result::Ok) return;
    CentralEntry header = centralEntry(p, record);
    header.acl = carriesAcl(p, record);
    struct archive_entry* entry = archive_entry_clear(entry_.get());
    // A name marked as UTF-8 that is not is one libarchive cannot read: the archive is damaged.
    if ((record.flags & zip::kUtf8Name) && !isWellFormedUtf8(header.name)) {
      if (archive_entry_update_pathname_utf8(entry, header.name.c_str()) == 0) {
        refused_ = Result::Damaged;
        return;
      }
    }
    archive_entry_copy_pathname(entry, header.name.c_str());
    archive_entry_set_mode(entry, header.mode);
    // A link's target is its data, which is checked as it passes.
    if ((header.mode & S_IFMT) == S_IFLNK) archive_entry_copy_symlink(entry, "?");
    if (!entryIsSafe(check_, entry)) {
      refused_ = Result::UnsafeEntry;
      return;
    }
    ++outcome_.entries;
    if ((header.mode & S_IFMT) == S_IFDIR) addSaturating(outcome_.diskBytes, blockSize_);
    if ((header.mode & S_IFMT) == S_IFREG) {
      addSaturating(outcome_.bytes, header.size);
      addSaturating(outcome_.diskBytes, roundUp(header.size, blockSize_));
    }
    // Entries are listed only while everything passed so far.
    if (onEntry_ && dataResult_ == Result::Ok) onEntry_(header);
  }

  // The verdict in an unlock's order: its entries' checks come before their data is written.
  Result result() const { return refused_ != Result::Ok ? refused_ : dataResult_; }

 private:
  const std::uint64_t blockSize_;
  const ArchiveInspector::OnEntry& onEntry_;
  ArchiveInspector::Outcome& outcome_;
  EntryDataCheck data_;
  EntryPathCheck check_;
  // One entry for the checks, cleared for each record.
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry_{archive_entry_new(),
                                                                                archive_entry_free};
  Result dataResult_ = Result::Ok;
  Result refused_ = Result::Ok;
};

}  // namespace

ArchiveInspector::Outcome ArchiveInspector::inspect(ChunkChannel& channel, std::uint64_t blockSize,
                                                    const OnEntry& onEntry) {
  Utf8LocaleScope utf8;
  if (blockSize == 0) blockSize = 4096;
  Outcome outcome;
  Inspection inspection(blockSize, onEntry, outcome);
  ZipStreamCheck directory(&inspection);
  // An archive without entries is only its end record; it is kept to be judged as an unlock
  // judges it (it is a few bytes).
  constexpr std::size_t kMostEmpty = 22 + 256;
  std::string start;
  for (std::string_view batch = channel.next(); !batch.empty(); batch = channel.next()) {
    if (start.size() <= kMostEmpty) start.append(batch.substr(0, kMostEmpty + 1 - start.size()));
    directory.feed(batch);
  }
  channel.abandon();
  // An archive that reads two ways is damaged, whatever else is wrong with it, as it is to an
  // unlock.
  if (!directory.finish()) {
    outcome.result = Result::Damaged;
  } else if (directory.entries() == 0) {
    outcome.empty = start.size() <= kMostEmpty && isEmptyZipBytes(start);
    outcome.result = outcome.empty ? Result::Ok : Result::Damaged;
  } else {
    outcome.result = inspection.result();
  }
  return outcome;
}

}  // namespace qelvarin
