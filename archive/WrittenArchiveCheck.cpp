#include "archive/WrittenArchiveCheck.h"

#include <sys/stat.h>

namespace qelvarin {

namespace {

bool sameEntry(const PackedEntry& packed, const CentralEntry& written) {
  std::string name = written.name;
  if (!name.empty() && name.back() == '/') name.pop_back();
  const PackedStatus& status = packed.status;
  const unsigned kind = status.st_mode & S_IFMT;
  if (name != packed.relative || (written.mode & S_IFMT) != kind ||
      written.modified != status.st_mtim.tv_sec ||
      written.modifiedNanoseconds != static_cast<std::uint32_t>(status.st_mtim.tv_nsec)) {
    return false;
  }
  // A link's mode is not its own; its size is its target's length.
  if (kind != S_IFLNK && (written.mode & 07777) != (status.st_mode & 07777)) return false;
  return kind == S_IFDIR || written.size == static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

WrittenArchiveCheck::WrittenArchiveCheck(const std::vector<PackedEntry>& packed)
    : packed_(packed), inspector_(4096, [this](const CentralEntry& entry) { compare(entry); }) {}

void WrittenArchiveCheck::compare(const CentralEntry& written) {
  const std::size_t index = written_++;
  if (difference_ || index >= packed_.size()) return;
  if (!sameEntry(packed_[index], written)) difference_ = packed_[index].relative;
}

std::optional<std::string> WrittenArchiveCheck::finish() {
  const ArchiveInspector::Outcome outcome = inspector_.finish();
  if (outcome.result != ExtractResult::Ok) return std::string();
  if (difference_) return difference_;
  if (written_ != packed_.size()) return std::string();
  return std::nullopt;
}

}  // namespace qelvarin
