/*
 * Judges entries from their central records alone, without reading their data, and recognises an
 * archive that has none. checkEntry() maps the mode to a kind first, so that an unknown kind or a
 * bad link length is refused before the name reaches the path check.
 */
#include "archive/EntryChecks.h"

#include <sys/stat.h>

#include <string>

#include "archive/EntryDataCheck.h"
#include "zip/Format.h"
#include "zip/LittleEndian.h"

namespace qelvarin {

bool isEmptyZipBytes(std::string_view view) {
  // The length comes first, since the reads below need a whole end record. The comment must fill
  // the rest exactly: 5 bytes of it mean kEndBytes + 5 in all.
  if (view.size() < zip::kEndBytes) return false;
  const std::size_t comment = le16(view.data() + zip::EndAt::kCommentLength);
  // Every field between the signature and the comment's length is zero: no entries, no directory.
  return le32(view.data()) == zip::kEndRecord && comment == view.size() - zip::kEndBytes &&
         view.substr(0, zip::EndAt::kCommentLength).find_first_not_of('\0', zip::kSignatureBytes) ==
             std::string_view::npos;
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

ExtractResult checkEntry(EntryPathCheck& check, const CentralEntry& entry) {
  const auto kind = entryKind(entry);
  if (!kind) return ExtractResult::UnsafeEntry;
  if (*kind == EntryPathCheck::Kind::Link &&
      (entry.size == 0 || entry.size > EntryDataCheck::kLongestTarget)) {
    return ExtractResult::UnsafeEntry;
  }
  return check.accept(entry.name, *kind) ? ExtractResult::Ok : ExtractResult::UnsafeEntry;
}

}  // namespace qelvarin
