#include "pipelines/ZipExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pipelines/AttributeRestore.h"
#include "pipelines/EntryChecks.h"
#include "pipelines/EntryPathCheck.h"
#include "pipelines/FolderStamp.h"
#include "pipelines/HoleSkippingWriter.h"
#include "pipelines/ProgressReporter.h"
#include "pipelines/StagedSource.h"
#include "pipelines/Utf8LocaleScope.h"
#include "pipelines/ZipStager.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"

namespace qelvarin {

namespace {

// Every name is checked before it is written (no absolute path, no "..", no path through a link or
// a file of the same archive), and the target is a fresh directory only its owner can enter, so
// nothing but this extraction puts links there: the per-component link check on disk would only
// repeat, for every entry, what the names already guarantee.
constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                           ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE;

class Reader {
 public:
  ~Reader() {
    if (archive_) archive_read_free(archive_);
  }
  // Reads the file open as fd from its start, or, when a stager keeps part of it elsewhere, the
  // archive as the stager gives it back; the descriptor stays the caller's.
  bool open(int fd, const ZipStager* staged) {
    archive_ = archive_read_new();
    if (!archive_ || lseek(fd, 0, SEEK_SET) != 0) return false;
    // The seekable reader takes modes and link flags from the central directory; the streaming one
    // would lose them.
    archive_read_support_format_zip_seekable(archive_);
    if (staged == nullptr || !staged->holdsAnything()) {
      return archive_read_open_fd(archive_, fd, 256 * 1024) == ARCHIVE_OK;
    }
    source_ = std::make_unique<StagedSource>(*staged);
    archive_read_set_read_callback(archive_, StagedSource::read);
    archive_read_set_seek_callback(archive_, StagedSource::seek);
    archive_read_set_skip_callback(archive_, StagedSource::skip);
    archive_read_set_callback_data(archive_, source_.get());
    return archive_read_open1(archive_) == ARCHIVE_OK;
  }
  struct archive* get() const {
    return archive_;
  }

 private:
  std::unique_ptr<StagedSource> source_;
  struct archive* archive_ = nullptr;
};

// A ZIP file without entries is only its end record, which libarchive does not recognise as a
// ZIP file at all; an empty folder packs into exactly that, possibly with the folder's stamp as
// its comment. Only the end of the file is read, whatever its size.
bool isEmptyZip(int fd) {
  struct stat status {};
  char record[22 + 256];
  ssize_t got = -1;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 22 &&
      status.st_size <= static_cast<off_t>(sizeof record)) {
    got = pread(fd, record, static_cast<std::size_t>(status.st_size), 0);
  }
  if (got != status.st_size || got < 22) return false;
  return isEmptyZipBytes(std::string_view(record, static_cast<std::size_t>(got)));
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

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

// Declared sizes come from the archive: their sum must not wrap around to a small number.
void addSaturating(std::uint64_t& sum, std::uint64_t more) {
  sum = more > UINT64_MAX / 4 - sum ? UINT64_MAX / 4 : sum + more;
}

// Makes the target directory the working directory for the time of the extraction, so that entry
// names stay relative and the secure flags can refuse every absolute one. It is entered by its
// descriptor: the directory the caller made and checked, whatever its name leads to meanwhile.
class WorkingDirectoryScope {
 public:
  explicit WorkingDirectoryScope(int targetFd) {
    previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    entered_ = previous_ >= 0 && fchdir(targetFd) == 0;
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

// Each block of restored data counts as much as writing this many bytes; so does each entry, so
// that a folder of many small or empty files still moves the bar.
constexpr std::uint64_t kEntryWeight = 8 * 1024;

// The bar, and the bytes of data written so far out of those declared.
struct DataProgress {
  ProgressReporter& bar;
  const std::function<void(std::uint64_t, std::uint64_t)>& onBytes;
  std::uint64_t done;
  std::uint64_t total;

  void advance(std::uint64_t bytes) {
    done += bytes;
    if (onBytes) onBytes(done, total);
    bar.advance(bytes);
  }
};

ZipExtractor::Result errnoFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? ZipExtractor::Result::DiskFull
                                            : ZipExtractor::Result::CannotWrite;
}

ZipExtractor::Result writeFailure(struct archive* disk) {
  return errnoFailure(archive_errno(disk));
}

// A restored folder is synced before its container goes: a large file is handed to the disk as
// soon as it is written, so that the sync has less left to wait for. A failure here only loses
// the head start.
constexpr std::uint64_t kEarlyWriteback = 8 << 20;

// Gives an open file the entry's access and modification times (now where one is not set).
bool setEntryTimes(int fd, struct archive_entry* entry) {
  const struct timespec now = {0, UTIME_NOW};
  const struct timespec times[2] = {
      archive_entry_atime_is_set(entry)
          ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
          : now,
      archive_entry_mtime_is_set(entry)
          ? timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}
          : now};
  return futimens(fd, times) == 0;
}

// A file whose data was staged while the archive was still being unsealed only needs its mode,
// its times and its name. Nothing is returned when there is no staged file for the entry or it
// cannot be named (its folder is not there yet, or the name is taken): its data is then read from
// the archive as usual.
std::optional<ZipExtractor::Result> placeStagedFile(ZipStager& staged, int targetFd,
                                                    struct archive_entry* entry,
                                                    const std::string& name, std::uint64_t declared,
                                                    DataProgress& progress, unsigned archivedMode,
                                                    AttributeRestore& restore) {
  int fd = staged.take(name, declared);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { close(*open); });
  if (!restore.finish(fd, name, archivedMode, false) || !setEntryTimes(fd, entry)) {
    return errnoFailure(errno);
  }
  const std::string self = ZipStager::linkPath(fd);
  if (linkat(AT_FDCWD, self.c_str(), targetFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == ENOSPC || errno == EDQUOT) return ZipExtractor::Result::DiskFull;
    return std::nullopt;
  }
  progress.advance(declared);
  return ZipExtractor::Result::Ok;
}

// A regular file whose folder stands is written straight to the disk (open, write, times, close),
// which saves the disk writer's many checks per file; its name passed the same checks, and the
// target is the caller's fresh private directory. The file is made with its final permission bits
// (less the umask); its attributes and exact mode follow once its data is complete. Nothing is
// returned when the file cannot be made
// this way (its folder is not there yet, or a name is taken): the disk writer then makes it, or
// refuses it, as it does every other entry.
std::optional<ZipExtractor::Result> writeFileDirectly(struct archive* in, int targetFd,
                                                      struct archive_entry* entry,
                                                      const std::string& name,
                                                      std::uint64_t declared, std::size_t blockSize,
                                                      DataProgress& progress, unsigned archivedMode,
                                                      AttributeRestore& restore, mode_t umask) {
  const mode_t mode = AttributeRestore::finalMode(archivedMode, false);
  int fd =
      openat(targetFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ENOSPC || errno == EDQUOT) return ZipExtractor::Result::DiskFull;
    return std::nullopt;
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) {
    if (*open >= 0) close(*open);
  });
  HoleSkippingWriter writer(fd, blockSize);
  auto copied = copyData(in, writer, declared, progress, [] { return errnoFailure(errno); });
  if (copied != ZipExtractor::Result::Ok) return copied;
  if (!restore.finish(fd, name, archivedMode, false, static_cast<int>(mode & ~umask)) ||
      !setEntryTimes(fd, entry)) {
    return errnoFailure(errno);
  }
  if (declared >= kEarlyWriteback) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const int written = fd;
  fd = -1;
  if (close(written) != 0) return errnoFailure(errno);
  return ZipExtractor::Result::Ok;
}

ZipExtractor::Result unpack(int archiveFd, int targetFd, DataProgress& progress, ZipStager* staged,
                            RestoredAttributes* report) {
  Reader reader;
  if (!reader.open(archiveFd, staged)) return ZipExtractor::Result::CannotOpen;
  AttributeRestore restore(AttributeTable::ofArchive(archiveFd, staged), targetFd);
  DiskWriter disk;
  if (!disk.get()) return ZipExtractor::Result::CannotWrite;
  struct stat target {};
  std::size_t blockSize = fstat(targetFd, &target) == 0 && target.st_blksize > 0
                              ? static_cast<std::size_t>(target.st_blksize)
                              : 4096;
  blockSize = std::min<std::size_t>(blockSize, 1 << 20);
  const mode_t mask = processUmask();
  EntryPathCheck check;
  struct archive_entry* entry;
  while (true) {
    if (progress.bar.stopRequested()) return ZipExtractor::Result::Stopped;
    auto next = nextSafeEntry(reader, check, entry);
    if (next != ZipExtractor::Result::Ok) return next;
    if (entry == nullptr) break;
    const std::string name = archive_entry_pathname(entry);
    const unsigned archivedMode = archive_entry_perm(entry);
    const bool regular = archive_entry_filetype(entry) == AE_IFREG;
    const bool directory = archive_entry_filetype(entry) == AE_IFDIR;
    // What the disk writer makes stays owner-only until AttributeRestore gives it its mode.
    if (regular || directory) archive_entry_set_perm(entry, directory ? 0700 : 0600);
    fs::crashPoint("extract", name);
    const std::uint64_t declared =
        regular && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
            ? static_cast<std::uint64_t>(archive_entry_size(entry))
            : 0;
    if (regular) {
      auto direct = staged ? placeStagedFile(*staged, targetFd, entry, name, declared, progress,
                                             archivedMode, restore)
                           : std::nullopt;
      if (!direct) {
        direct = writeFileDirectly(reader.get(), targetFd, entry, name, declared, blockSize,
                                   progress, archivedMode, restore, mask);
      }
      if (direct) {
        if (*direct != ZipExtractor::Result::Ok) return *direct;
        fs::crashPoint("extract", name);
        progress.bar.advance(kEntryWeight);
        continue;
      }
    }
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) return writeFailure(disk.get());
    if (regular) {
      HoleSkippingWriter writer(disk.get(), blockSize);
      auto copied = copyData(reader.get(), writer, declared, progress,
                             [&] { return writeFailure(disk.get()); });
      if (copied != ZipExtractor::Result::Ok) return copied;
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) return writeFailure(disk.get());
    if (regular || directory) restore.defer(name, archivedMode, directory);
    fs::crashPoint("extract", name);
    progress.bar.advance(kEntryWeight);
  }
  // Directory permissions and times are applied here, last, while the working directory still is
  // the target.
  fs::crashPoint("extract", ".");
  bool closed = archive_write_close(disk.get()) == ARCHIVE_OK;
  fs::crashPoint("extract", ".");
  if (!closed) return writeFailure(disk.get());
  if (!restore.finishDeferred(targetFd)) return errnoFailure(errno);
  restore.finishFolder(targetFd);
  if (report) *report = std::move(restore.report());
  return ZipExtractor::Result::Ok;
}

// Closes a descriptor the extraction opened itself: an archive named by a path (opened once,
// without following a link or blocking on a FIFO) or a target directory named by one (opened once,
// without following a link).
class OwnDescriptor {
 public:
  explicit OwnDescriptor(int fd) : fd_(fd) {}
  ~OwnDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  OwnDescriptor(const OwnDescriptor&) = delete;
  OwnDescriptor& operator=(const OwnDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The directories that stand in the target as the entries seen so far are unpacked: those named,
// and those made on the way to any entry. A staged file can be given its name only inside one.
class StandingDirectories {
 public:
  bool holdsParentOf(const std::string& name) const {
    const auto slash = name.rfind('/');
    return slash == std::string::npos || standing_.count(name.substr(0, slash)) > 0;
  }
  void add(std::string name, bool directory) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (directory) standing_.insert(name);
    for (auto slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
      if (!standing_.insert(name.substr(0, slash)).second) break;
    }
  }

 private:
  std::unordered_set<std::string> standing_;
};

}  // namespace

ZipExtractor::Survey ZipExtractor::survey(const std::string& archivePath, std::uint64_t blockSize) {
  OwnDescriptor file(fs::openRegularFile(archivePath));
  if (file.fd() < 0) return Survey{Result::CannotOpen};
  return survey(file.fd(), blockSize);
}

ZipExtractor::Survey ZipExtractor::survey(int archiveFd, std::uint64_t blockSize,
                                          const ZipStager* staged) {
  Utf8LocaleScope utf8;
  Survey survey;
  if (blockSize == 0) blockSize = 4096;
  Reader reader;
  if (!reader.open(archiveFd, staged)) {
    survey.empty = isEmptyZip(archiveFd);
    if (!survey.empty) survey.result = Result::CannotOpen;
    return survey;
  }
  EntryPathCheck check;
  StandingDirectories standing;
  const bool anyStaged = staged != nullptr && staged->staged() > 0;
  struct archive_entry* entry;
  while (true) {
    survey.result = nextSafeEntry(reader, check, entry);
    if (survey.result != Result::Ok || entry == nullptr) break;
    ++survey.entries;
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) addSaturating(survey.diskBytes, blockSize);
    if (type == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
      addSaturating(survey.bytes, size);
      // Unpacking gives a staged file its name by the same rules, or writes its data again.
      const std::string name = archive_entry_pathname(entry);
      if (anyStaged && staged->holds(name, size) && standing.holdsParentOf(name)) {
        addSaturating(survey.linkedBytes, size);
      } else {
        addSaturating(survey.diskBytes, roundUp(size, blockSize));
      }
    }
    if (anyStaged) standing.add(archive_entry_pathname(entry), type == AE_IFDIR);
  }
  return survey;
}

ZipExtractor::Result ZipExtractor::extract(const std::string& archivePath,
                                           const std::string& targetDirectory,
                                           const ZipCallbacks& callbacks) {
  OwnDescriptor file(fs::openRegularFile(archivePath));
  if (file.fd() < 0) return Result::CannotOpen;
  return extract(archivePath, targetDirectory, callbacks, survey(file.fd()));
}

ZipExtractor::Result ZipExtractor::extract(const std::string& archivePath,
                                           const std::string& targetDirectory,
                                           const ZipCallbacks& callbacks, const Survey& surveyed) {
  OwnDescriptor file(fs::openRegularFile(archivePath));
  if (file.fd() < 0) return Result::CannotOpen;
  OwnDescriptor target(
      open(targetDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target.fd() < 0 && surveyed.result == Result::Ok) return Result::CannotWrite;
  return extract(file.fd(), target.fd(), callbacks, surveyed);
}

ZipExtractor::Result ZipExtractor::extract(int archiveFd, int targetFd,
                                           const ZipCallbacks& callbacks, const Survey& surveyed,
                                           ZipStager* staged, RestoredAttributes* attributes) {
  if (surveyed.result != Result::Ok) return surveyed.result;
  Utf8LocaleScope utf8;
  // The bar counts entries as well as bytes; the byte count the caller sees stays the real one.
  ZipCallbacks weighted(callbacks.onPercent, callbacks.keepResponsive, {}, callbacks.stopRequested);
  ProgressReporter progress(weighted, surveyed.bytes + surveyed.entries * kEntryWeight);
  DataProgress data{progress, callbacks.onBytes, 0, surveyed.bytes};
  progress.start();
  if (surveyed.empty) {
    progress.finish();
    return Result::Ok;
  }
  WorkingDirectoryScope scope(targetFd);
  if (!scope.entered()) return Result::CannotWrite;
  auto result = unpack(archiveFd, targetFd, data, staged, attributes);
  if (result == Result::Ok) progress.finish();
  return result;
}

}  // namespace qelvarin
