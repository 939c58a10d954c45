#include "archive/EntryChecks.h"

#include <sys/stat.h>

#include <string>

#include "archive/EntryDataCheck.h"

namespace qelvarin {

bool isEmptyZipBytes(std::string_view view) {
  if (view.size() < 22) return false;
  const std::string bytes(view);
  std::size_t comment = static_cast<unsigned char>(bytes[20]) |
                        static_cast<std::size_t>(static_cast<unsigned char>(bytes[21])) << 8;
  return bytes.compare(0, 4, "PK\x05\x06") == 0 && comment == bytes.size() - 22 &&
         bytes.find_first_not_of('\0', 4) >= 20;
}

std::optional<EntryPathCheck::Kind> entryKind(const CentralEntry& entry) {
  switch (entry.mode & S_IFMT) {
    case S_IFREG:
      return EntryPathCheck::Kind::File;
    case S_IFDIR:
      return EntryPathCheck::Kind::Directory;
    case S_IFLNK:
      return EntryPathCheck::Kind::Link;
    default:
      return std::nullopt;
  }
}

ZipExtractor::Result checkEntry(EntryPathCheck& check, const CentralEntry& entry) {
  const auto kind = entryKind(entry);
  if (!kind) return ZipExtractor::Result::UnsafeEntry;
  if (*kind == EntryPathCheck::Kind::Link &&
      (entry.size == 0 || entry.size > EntryDataCheck::kLongestTarget)) {
    return ZipExtractor::Result::UnsafeEntry;
  }
  return check.accept(entry.name, *kind) ? ZipExtractor::Result::Ok
                                         : ZipExtractor::Result::UnsafeEntry;
}

}  // namespace qelvarin
