/*
 * Recognises an empty ZIP from its raw bytes, and screens entries by type, refusing hard links and
 * special files before the caller's EntryPathCheck judges the name.
 */
#include "pipelines/EntryChecks.h"

#include <string>

namespace qelvarin {

bool isEmptyZipBytes(std::string_view view) {
  if (view.size() < 22) return false;
  const std::string bytes(view);
  // Little-endian comment length: bytes 05 01 give 261, so the whole file must be 283 bytes.
  std::size_t comment = static_cast<unsigned char>(bytes[20]) |
                        static_cast<std::size_t>(static_cast<unsigned char>(bytes[21])) << 8;
  // Bytes 4 to 19 must be zero; when nothing but zeros follows the signature, npos passes the test
  // too.
  return bytes.compare(0, 4, "PK\x05\x06") == 0 && comment == bytes.size() - 22 &&
         bytes.find_first_not_of('\0', 4) >= 20;
}

bool entryIsSafe(EntryPathCheck& check, struct archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return false;
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return false;
  EntryPathCheck::Kind kind;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      kind = EntryPathCheck::Kind::File;
      break;
    case AE_IFDIR:
      kind = EntryPathCheck::Kind::Directory;
      break;
    case AE_IFLNK:
      kind = EntryPathCheck::Kind::Link;
      if (archive_entry_symlink(entry) == nullptr) return false;
      break;
    default:
      return false;
  }
  return check.accept(name, kind);
}

}  // namespace qelvarin
