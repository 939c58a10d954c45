/*
 * Gathers the entries the inspector reports, then compares them with the packed list position by
 * position, so a different order counts as a difference.
 */
#include "archive/WrittenArchiveCheck.h"

#include <sys/stat.h>

namespace qelvarin {

namespace {

bool sameEntry(const PackedEntry& packed, const CentralEntry& written) {
  std::string name = written.name;
  // A directory stored as "a/" must match the packed path "a".
  if (!name.empty() && name.back() == '/') name.pop_back();
  const struct stat& status = packed.status;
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

// The callback captures this, so the object must stay in place while bytes are fed.
WrittenArchiveCheck::WrittenArchiveCheck()
    : inspector_(4096, [this](const CentralEntry& entry) { written_.push_back(entry); }) {}

std::optional<std::string> WrittenArchiveCheck::finish(const std::vector<PackedEntry>& packed) {
  const ArchiveInspector::Outcome outcome = inspector_.finish();
  // A refused archive may have listed only some entries, so none is blamed.
  if (outcome.result != ExtractResult::Ok) return std::string();
  return firstDifference(packed, written_);
}

std::optional<std::string> WrittenArchiveCheck::firstDifference(
    const std::vector<PackedEntry>& packed, const std::vector<CentralEntry>& written) {
  for (std::size_t i = 0; i < packed.size() && i < written.size(); ++i) {
    if (!sameEntry(packed[i], written[i])) return packed[i].relative;
  }
  // Checked after the common positions: packed a, b against written a gives "", but against
  // written x it names a.
  if (packed.size() != written.size()) return std::string();
  return std::nullopt;
}

}  // namespace qelvarin
