#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "archive/ExtractResult.h"
#include "archive/ZipCallbacks.h"

namespace qelvarin {

struct ArchiveListing;
struct RestoredAttributes;
class ZipStager;

// Unpacks a ZIP file made by ZipPacker into a directory. It reads the archive itself, by its
// central directory, which must hold together with the local headers (ZipDirectoryCheck): each
// entry is made under exactly the bytes of its stored name ('\' is an ordinary byte, nothing is
// normalised; only a name without the UTF-8 flag is read as GB18030), with its data inflated where
// it was deflated, held to its declared size and checked against its CRC-32. Permissions come back
// exactly (never setuid, nor setgid on a file; a directory keeps setgid and sticky; the umask
// takes nothing; owners are never changed), with ACLs and user.* attributes (AttributeRestore),
// modification times to the nanosecond where the archive has them, and symbolic links; runs of
// zero blocks become holes. A hostile archive is refused before anything is written: an entry
// with an absolute path, a ".." or "." component, a path that runs through a link or a file of the
// same archive, a repeated name, or a kind of entry other than a file, directory or link (the
// checks of EntryChecks, which `check` makes too). Nothing is ever written outside the target
// directory. (Data staged beside it by a ZipStager has no name, and gets one only as the entry it
// belongs to is unpacked.)
class ZipExtractor {
 public:
  using Result = ExtractResult;

  // What an archive declares, from its headers alone; every entry is checked on the way.
  struct Survey {
    Result result = Result::Ok;
    bool empty = false;         // a ZIP file without entries
    std::uint64_t bytes = 0;    // the declared sizes of the files
    std::uint64_t entries = 0;  // files, directories and links
    // The room unpacking takes: bytes rounded up to whole blocks, one block per directory; a file
    // whose staged data will only be given its name takes none.
    std::uint64_t diskBytes = 0;
    std::uint64_t linkedBytes = 0;  // the declared sizes of those files
    // The files that later entries name as the same file (hard links), by name.
    std::shared_ptr<const std::unordered_set<std::string>> sameFiles;
    // The central directory as it was read and checked, for unpacking to make: the directory is
    // read once.
    std::shared_ptr<const ArchiveListing> listing;
  };
  static Survey survey(const std::string& archivePath, std::uint64_t blockSize = 4096);
  // The same for a file open as archiveFd (read from its start; the descriptor stays the caller's),
  // or for the archive that `staged` keeps with it as its working copy.
  static Survey survey(int archiveFd, std::uint64_t blockSize = 4096,
                       const ZipStager* staged = nullptr);

  // targetDirectory must exist, made fresh and private by the caller, who removes it after a
  // failure; it is opened once, without following a link.
  static Result extract(const std::string& archivePath, const std::string& targetDirectory,
                        const ZipCallbacks& callbacks);
  // The same for an archive surveyed already.
  static Result extract(const std::string& archivePath, const std::string& targetDirectory,
                        const ZipCallbacks& callbacks, const Survey& surveyed);
  // The same into the directory open as targetFd, which stays the caller's: everything is made
  // through it, from the survey's listing (a survey without one is made again first). With
  // `staged`, a file whose data was staged already is given its name instead of being written
  // again. `attributes`, when given, receives what the target's file system did not take of the
  // entries' attributes; the folder's own are given to targetFd, which stays private.
  static Result extract(int archiveFd, int targetFd, const ZipCallbacks& callbacks,
                        const Survey& surveyed, ZipStager* staged = nullptr,
                        RestoredAttributes* attributes = nullptr);
};

}  // namespace qelvarin
