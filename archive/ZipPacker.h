#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/PackedEntry.h"
#include "archive/ZipCallbacks.h"

namespace qelvarin {

// Packs a folder into one ZIP file whose entry names are relative to the folder. Empty folders,
// empty files, symbolic links (stored as links, never followed), permissions and modification
// times (to the nanosecond, in a TimeField) are kept; a name is kept as its bytes: as it is where
// it is UTF-8, otherwise under a stand-in with its bytes in a NameField; a file with several names
// is stored under each, the later ones with a SameFileField; sizes and counts beyond
// the classic limits use ZIP64. Files are
// stored as they are: deflate (even at its fastest) runs at a fraction of the speed of the disk and
// of the digest, so it would be what a lock waits for. Archives whose files were deflated, such as
// those of earlier versions, unpack all the same.
//
// The folder is walked through directory descriptors: every entry is opened relative to its open
// parent and never through a link, so nothing outside the folder is reached even when a directory
// is swapped for a link while the walk runs. An entry whose kind, inode or device differs from
// the listing when it is opened, or whose size or time changes while it is read, fails the pack.
class ZipPacker {
 public:
  enum class Result {
    Ok,
    CannotList,        // a directory of the folder cannot be read
    UnsupportedEntry,  // a device, socket or pipe: nothing a ZIP can hold
    CannotRead,        // a file cannot be opened or read
    Changed,           // an entry changed (or went) between the listing and the packing
    PathTooLong,       // an entry's path is longer than a ZIP name can be (kMostPathBytes) or than
                       // an unlock can create (kMostCreatablePathBytes)
    CannotWrite,       // the archive cannot be created, written or made durable
    Stopped,           // the caller asked to stop
  };
  // What failed, for the user: the entry (relative to the folder; empty for the folder itself or
  // the archive; a path too long as it would be stored, a directory's with its '/'), the system's
  // error code where there was one, and the kind of an unsupported entry (S_IFIFO, S_IFSOCK,
  // S_IFCHR or S_IFBLK).
  struct Failure {
    Result result = Result::Ok;
    std::string entry;
    int error = 0;
    mode_t kind = 0;
  };
  // What the listing found.
  struct Totals {
    std::uint64_t fileBytes = 0;  // regular files, as large as they claim to be
    std::uint64_t entries = 0;
    std::uint64_t nameBytes = 0;
    // The largest archive these can make: every file stored, plus headers and names.
    std::uint64_t archiveBound() const;
  };

  enum class Compression {
    Store,                // every file as it is (the default)
    DeflateCompressible,  // deflate each file whose first bytes look as if it would shrink
  };

  // The longest name a ZIP entry can have: its length is a 16-bit field. A directory's name ends
  // in '/', which counts.
  static constexpr std::size_t kMostPathBytes = 0xffff;
  // The longest path, relative to the folder, that an unlock can create: every entry is made
  // through the restored folder's descriptor, and the system takes no longer path (PATH_MAX less
  // its terminating zero). A deeper tree would lock and then never come back.
  static constexpr std::size_t kMostCreatablePathBytes = 4095;

  ZipPacker();
  ~ZipPacker();
  void setCompression(Compression compression) { compression_ = compression; }
  ZipPacker(const ZipPacker&) = delete;
  ZipPacker& operator=(const ZipPacker&) = delete;

  // Opens and lists the folder; nothing is written.
  Result list(const std::string& folder);
  const Totals& totals() const { return totals_; }
  // Packs what list() found, once. The archive must not exist yet. On success it is complete and
  // fsynced, and so is its directory; on failure nothing is left at archivePath.
  Result write(const std::string& archivePath, const ZipCallbacks& callbacks);
  // Packs what list() found, once, into `out`: every byte of the finished archive once, in order,
  // as it is made. An output that refuses bytes fails the packing (CannotWrite).
  Result write(const ZipCallbacks& callbacks, const ArchiveOutput& out);
  const Failure& failure() const { return failure_; }

  // list() and write() in one.
  static Result pack(const std::string& folder, const std::string& archivePath,
                     const ZipCallbacks& callbacks, Failure* failure = nullptr);

  using Entry = PackedEntry;

  // What was packed, once write() succeeded: the folder as it was listed, and every entry in the
  // order packed (each directory before its content) with its status as packed. A directory's
  // status is taken before its content was read, so that anything added to it afterwards shows
  // in its times.
  const struct stat& rootStatus() const { return rootStatus_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // The names entries are archived under where those are not their own (a name on their path is
  // not UTF-8: StandInNames), by the entry's index, rising; their own travel in a NameField.
  using StoredNames = std::vector<std::pair<std::size_t, std::string>>;

 private:
  // `stored` is the archived name of the directory, where it is not `relative`.
  Result listDirectory(int directory, const std::string& relative, const std::string& stored);
  Result fail(Result result, std::string entry, int error, mode_t kind = 0);

  std::string folder_;
  int root_ = -1;
  struct stat rootStatus_ {};
  std::vector<Entry> entries_;
  StoredNames stored_;
  Totals totals_;
  Failure failure_;
  Compression compression_ = Compression::Store;
};

}  // namespace qelvarin
