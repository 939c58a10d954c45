#include "archive/ArchiveInspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AttributeField.h"
#include "archive/EntryChecks.h"
#include "archive/EntryDataCheck.h"
#include "archive/EntryPathCheck.h"
#include "zip/LittleEndian.h"
#include "zip/ZipStreamCheck.h"

namespace qelvarin {

namespace {

using Result = ExtractResult;

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

void addSaturating(std::uint64_t& sum, std::uint64_t more) {
  sum = more > UINT64_MAX / 4 - sum ? UINT64_MAX / 4 : sum + more;
}

// Whether the attributes a central record carries for its entry hold an ACL.
bool carriesAcl(const char* p) {
  const std::string_view extra(p + zip::kCentralBytes + le16(p + zip::CentralAt::kNameLength),
                               le16(p + zip::CentralAt::kExtraLength));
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
    targetHoldsNul_.push_back(data_.targetHoldsNul());
    failed(result, targetHoldsNul_.size() - 1);
  }
  void record(const char* p, const zip::Record& record) override {
    const std::uint64_t index = records_++;
    if (refused_ != Result::Ok) return;
    CentralEntry header = centralEntry(p, record);
    header.acl = carriesAcl(p);
    refused_ = checkEntry(check_, header);
    if (refused_ != Result::Ok) return;
    // A link whose target holds a NUL cannot be made as it is: an unlock finds it when it reaches
    // the link, in the order of the data.
    if ((header.mode & S_IFMT) == S_IFLNK && index < targetHoldsNul_.size() &&
        targetHoldsNul_[index]) {
      failed(Result::Damaged, index);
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
  // The first failure of an entry's data, in the order an unlock writes the entries.
  void failed(Result result, std::uint64_t index) {
    if (result == Result::Ok || index >= dataFailureAt_) return;
    dataResult_ = result;
    dataFailureAt_ = index;
  }

  EntryDataCheck data_;
  EntryPathCheck check_;
  std::vector<bool> targetHoldsNul_;  // one bit per entry, in order
  std::uint64_t records_ = 0;
  std::uint64_t dataFailureAt_ = UINT64_MAX;
  Result dataResult_ = Result::Ok;
  Result refused_ = Result::Ok;
};

}  // namespace

// An archive without entries is only its end record; its start is kept to be judged as an unlock
// judges it (it is a few bytes).
constexpr std::size_t kMostEmpty = zip::kEndBytes + 256;

struct ArchiveInspector::State {
  State(std::uint64_t blockSize, const OnEntry& onEntry)
      : onEntry(onEntry), inspection(blockSize == 0 ? 4096 : blockSize, this->onEntry, outcome) {}
  const OnEntry onEntry;
  Outcome outcome;
  Inspection inspection;
  ZipStreamCheck directory{&inspection};
  std::string start;
};

ArchiveInspector::ArchiveInspector(std::uint64_t blockSize, const OnEntry& onEntry)
    : state_(std::make_unique<State>(blockSize, onEntry)) {}

ArchiveInspector::~ArchiveInspector() = default;

void ArchiveInspector::feed(std::string_view bytes) {
  std::string& start = state_->start;
  if (start.size() <= kMostEmpty) start.append(bytes.substr(0, kMostEmpty + 1 - start.size()));
  state_->directory.feed(bytes);
}

ArchiveInspector::Outcome ArchiveInspector::finish() {
  Outcome& outcome = state_->outcome;
  // An archive that reads two ways is damaged, whatever else is wrong with it, as it is to an
  // unlock.
  if (!state_->directory.finish()) {
    outcome.result = Result::Damaged;
  } else if (state_->directory.entries() == 0) {
    outcome.empty = state_->start.size() <= kMostEmpty && isEmptyZipBytes(state_->start);
    outcome.result = outcome.empty ? Result::Ok : Result::Damaged;
  } else {
    outcome.result = state_->inspection.result();
  }
  return outcome;
}

ArchiveInspector::Outcome ArchiveInspector::inspect(ChunkChannel& channel, std::uint64_t blockSize,
                                                    const OnEntry& onEntry) {
  ArchiveInspector inspector(blockSize, onEntry);
  for (std::string_view batch = channel.next(); !batch.empty(); batch = channel.next()) {
    inspector.feed(batch);
  }
  channel.abandon();
  return inspector.finish();
}

}  // namespace qelvarin
