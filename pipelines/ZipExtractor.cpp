#include "pipelines/ZipExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "pipelines/EntryPathCheck.h"
#include "pipelines/ProgressReporter.h"
#include "pipelines/Utf8LocaleScope.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE;

class Reader {
 public:
  ~Reader() {
    if (archive_) archive_read_free(archive_);
  }
  bool open(const std::string& path) {
    archive_ = archive_read_new();
    if (!archive_) return false;
    // The seekable reader takes modes and link flags from the central directory; the streaming one
    // would lose them.
    archive_read_support_format_zip_seekable(archive_);
    return archive_read_open_filename(archive_, path.c_str(), 256 * 1024) == ARCHIVE_OK;
  }
  struct archive* get() const {
    return archive_;
  }

 private:
  struct archive* archive_ = nullptr;
};

// A ZIP file without entries is only its end record, which libarchive does not recognise as a
// ZIP file at all; an empty folder packs into exactly that.
bool isEmptyZip(const std::string& path) {
  std::string bytes;
  if (!fs::readWholeFile(path, bytes) || bytes.size() != 22) return false;
  return bytes.compare(0, 4, "PK\x05\x06") == 0 &&
         bytes.find_first_not_of('\0', 4) == std::string::npos;
}

// Checks one entry; the kind and name decide whether it may be written at all.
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

// Reads the next header and checks it; Ok with `entry` null at the end of the archive.
ZipExtractor::Result nextSafeEntry(Reader& reader, EntryPathCheck& check,
                                   struct archive_entry*& entry) {
  int status = archive_read_next_header(reader.get(), &entry);
  if (status == ARCHIVE_EOF) {
    entry = nullptr;
    return ZipExtractor::Result::Ok;
  }
  if (status != ARCHIVE_OK) return ZipExtractor::Result::Damaged;
  if (!entryIsSafe(check, entry)) return ZipExtractor::Result::UnsafeEntry;
  return ZipExtractor::Result::Ok;
}

// Runs the whole archive through the checks without writing anything, and counts its bytes.
ZipExtractor::Result survey(const std::string& archivePath, std::uint64_t& totalBytes,
                            bool& empty) {
  Reader reader;
  if (!reader.open(archivePath)) {
    empty = isEmptyZip(archivePath);
    return empty ? ZipExtractor::Result::Ok : ZipExtractor::Result::CannotOpen;
  }
  EntryPathCheck check;
  struct archive_entry* entry;
  while (true) {
    auto next = nextSafeEntry(reader, check, entry);
    if (next != ZipExtractor::Result::Ok) return next;
    if (entry == nullptr) break;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      totalBytes += static_cast<std::uint64_t>(archive_entry_size(entry));
    }
  }
  return ZipExtractor::Result::Ok;
}

// Makes the target directory the working directory for the time of the extraction, so that entry
// names stay relative and the secure flags can refuse every absolute one.
class WorkingDirectoryScope {
 public:
  explicit WorkingDirectoryScope(const std::string& directory) {
    previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int target = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    entered_ = previous_ >= 0 && target >= 0 && fchdir(target) == 0;
    if (target >= 0) close(target);
  }
  ~WorkingDirectoryScope() {
    if (entered_) {
      [[maybe_unused]] int ignored = fchdir(previous_);
    }
    if (previous_ >= 0) close(previous_);
  }
  WorkingDirectoryScope(const WorkingDirectoryScope&) = delete;
  WorkingDirectoryScope& operator=(const WorkingDirectoryScope&) = delete;
  bool entered() const { return entered_; }

 private:
  int previous_ = -1;
  bool entered_ = false;
};

class DiskWriter {
 public:
  DiskWriter() {
    archive_ = archive_write_disk_new();
    if (archive_) archive_write_disk_set_options(archive_, kDiskFlags);
  }
  ~DiskWriter() {
    if (archive_) archive_write_free(archive_);
  }
  struct archive* get() const {
    return archive_;
  }

 private:
  struct archive* archive_ = nullptr;
};

ZipExtractor::Result copyData(struct archive* in, struct archive* out, ProgressReporter& progress) {
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    int status = archive_read_data_block(in, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return ZipExtractor::Result::Ok;
    if (status != ARCHIVE_OK) return ZipExtractor::Result::Damaged;
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return ZipExtractor::Result::CannotWrite;
    }
    progress.advance(size);
  }
}

ZipExtractor::Result unpack(const std::string& archivePath, ProgressReporter& progress) {
  Reader reader;
  if (!reader.open(archivePath)) return ZipExtractor::Result::CannotOpen;
  DiskWriter disk;
  if (!disk.get()) return ZipExtractor::Result::CannotWrite;
  EntryPathCheck check;
  struct archive_entry* entry;
  while (true) {
    if (progress.stopRequested()) return ZipExtractor::Result::Stopped;
    auto next = nextSafeEntry(reader, check, entry);
    if (next != ZipExtractor::Result::Ok) return next;
    if (entry == nullptr) break;
    const std::string name = archive_entry_pathname(entry);
    fs::crashPoint("extract", name);
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
      return ZipExtractor::Result::CannotWrite;
    }
    if (archive_entry_filetype(entry) == AE_IFREG) {
      auto copied = copyData(reader.get(), disk.get(), progress);
      if (copied != ZipExtractor::Result::Ok) return copied;
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
      return ZipExtractor::Result::CannotWrite;
    }
    fs::crashPoint("extract", name);
    progress.tick();
  }
  // Directory permissions and times are applied here, last, while the working directory still is
  // the target.
  fs::crashPoint("extract", ".");
  bool closed = archive_write_close(disk.get()) == ARCHIVE_OK;
  fs::crashPoint("extract", ".");
  return closed ? ZipExtractor::Result::Ok : ZipExtractor::Result::CannotWrite;
}

}  // namespace

ZipExtractor::Result ZipExtractor::extract(const std::string& archivePath,
                                           const std::string& targetDirectory,
                                           const ZipCallbacks& callbacks) {
  Utf8LocaleScope utf8;
  std::uint64_t totalBytes = 0;
  bool empty = false;
  auto surveyed = survey(archivePath, totalBytes, empty);
  if (surveyed != Result::Ok) return surveyed;

  ProgressReporter progress(callbacks, totalBytes);
  progress.start();
  if (empty) {
    progress.finish();
    return Result::Ok;
  }
  // A relative archive path must still name the same file once the working directory changed.
  std::string archive = archivePath;
  if (!archive.empty() && archive.front() != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return Result::CannotOpen;
    archive = std::string(cwd) + "/" + archive;
    free(cwd);
  }
  WorkingDirectoryScope scope(targetDirectory);
  if (!scope.entered()) return Result::CannotWrite;
  auto result = unpack(archive, progress);
  if (result == Result::Ok) progress.finish();
  return result;
}

}  // namespace qelvarin
