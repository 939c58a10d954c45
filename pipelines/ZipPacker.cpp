/*
 * Lists a folder tree in full, then writes it as one ZIP file through libarchive. The listing
 * comes first because it yields the byte total for progress and can fail before any output exists.
 * Entries are written in listing order, each header before its data, through one reused entry
 * object; libarchive hands its output to a callback that feeds the file writer. Once the archive
 * is closed, a folder stamp goes through the same writer, which is then synced and closed before
 * the parent directory is synced. A failure after the output was created ends with its removal.
 */
#include "pipelines/ZipPacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipelines/FolderStamp.h"
#include "pipelines/ProgressReporter.h"
#include "pipelines/Utf8LocaleScope.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

// Must not exceed kChunkBytes: packFile reads the sniffed bytes into a buffer of that size.
constexpr std::size_t kSniffBytes = 64 * 1024;
// Small enough for the bar to move smoothly on one huge file, large enough to cost nothing.
constexpr std::size_t kChunkBytes = 256 * 1024;

struct WalkEntry {
  std::string relative;  // '/'-separated, relative to the folder
  // Taken during the listing. Directories and links are described from it, while packFile replaces
  // size, mode and time with those of the file it opened.
  struct stat status;
};

// Lists the folder depth first, each directory before its content, never following a link.
ZipPacker::Result walk(const std::string& folder, const std::string& relative,
                       std::vector<WalkEntry>& entries, std::uint64_t& totalBytes) {
  std::string directory = relative.empty() ? folder : folder + "/" + relative;
  // Stays open while subdirectories are walked, so each level of nesting holds one descriptor.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(directory.c_str()), closedir);
  if (!handle) return ZipPacker::Result::CannotList;
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the work in between may set it.
  errno = 0;
  while (dirent* item = readdir(handle.get())) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0) return ZipPacker::Result::CannotList;
  // Makes the entry order independent of the order in which the file system returns names.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    WalkEntry entry;
    entry.relative = relative.empty() ? name : relative + "/" + name;
    if (fstatat(dirfd(handle.get()), name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
      return ZipPacker::Result::CannotList;
    }
    mode_t type = entry.status.st_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
      return ZipPacker::Result::UnsupportedEntry;
    }
    // Only file data counts towards the total, matching packFile, the one place that advances
    // progress.
    if (type == S_IFREG) totalBytes += static_cast<std::uint64_t>(entry.status.st_size);
    bool isDirectory = type == S_IFDIR;
    // Copied before the entry is moved away; a reference into entries would not survive the growth
    // of the vector during recursion.
    std::string child = entry.relative;
    entries.push_back(std::move(entry));
    if (isDirectory) {
      auto result = walk(folder, child, entries, totalBytes);
      if (result != ZipPacker::Result::Ok) return result;
    }
  }
  return ZipPacker::Result::Ok;
}

// Whether the first bytes of a file look like they would shrink under deflate: data that is already
// compressed or encrypted spreads evenly over all byte values (close to 8 bits of entropy a byte).
bool looksCompressible(const char* data, std::size_t size) {
  // A short sample cannot show an even spread: 100 bytes reach at most log2(100), about 6.6 bits,
  // even when random. Such files count as compressible without being measured.
  if (size < 1024) return true;
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t i = 0; i < size; ++i) ++counts[static_cast<unsigned char>(data[i])];
  double entropy = 0;
  for (auto count : counts) {
    // log2(0) is minus infinity, and multiplying it by zero would turn the whole sum into NaN.
    if (count == 0) continue;
    double p = static_cast<double>(count) / static_cast<double>(size);
    entropy -= p * std::log2(p);
  }
  // 128 values in equal shares give 7 bits and are deflated; all 256 in equal shares give 8 and
  // are stored.
  return entropy < 7.5;
}

// Reads until size bytes are in or the file ends; false on a read error.
bool readFully(int fd, char* buffer, std::size_t size, std::size_t& got) {
  // The end of the file is not an error here: the result is true with got below size, so callers
  // must compare the two.
  got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

struct Sink {
  fs::FileWriter writer;
};

la_ssize_t writeToSink(struct archive* archive, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<Sink*>(data);
  if (!sink->writer.write(std::string_view(static_cast<const char*>(buffer), length))) {
    archive_set_error(archive, errno ? errno : EIO, "cannot write the archive");
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// Holds the state of one run. The folder and callbacks are kept by reference and must outlive it.
class Packing {
 public:
  Packing(const std::string& folder, const ZipCallbacks& callbacks)
      : folder_(folder), callbacks_(callbacks) {}
  ~Packing() {
    if (entry_) archive_entry_free(entry_);
    // Freeing an archive that is still open closes it first, which can call writeToSink again;
    // sink_ is still alive here, as members are destroyed after this body.
    if (archive_) archive_write_free(archive_);
  }

  bool created() const { return created_; }

  ZipPacker::Result run(const std::string& archivePath) {
    std::vector<WalkEntry> entries;
    std::uint64_t totalBytes = 0;
    auto listed = walk(folder_, "", entries, totalBytes);
    if (listed != ZipPacker::Result::Ok) return listed;

    if (!sink_.writer.open(archivePath, true)) return ZipPacker::Result::CannotWrite;
    created_ = true;
    if (!openArchive()) return ZipPacker::Result::CannotWrite;

    ProgressReporter progress(callbacks_, totalBytes);
    // Points to a local of run, so packFile may only be called from within it.
    progress_ = &progress;
    progress.start();
    for (const auto& item : entries) {
      // Asked between entries only, so a large file is finished before a stop takes effect.
      if (progress.stopRequested()) return ZipPacker::Result::Stopped;
      auto result = packEntry(item);
      if (result != ZipPacker::Result::Ok) return result;
      progress.tick();
    }
    // Closing writes the central directory, so it has to come before the stamp is appended behind
    // the archive.
    if (archive_write_close(archive_) != ARCHIVE_OK) return ZipPacker::Result::CannotWrite;
    if (!FolderStamp::append(sink_.writer, folder_)) return ZipPacker::Result::CannotWrite;
    if (!sink_.writer.sync() || !sink_.writer.close()) return ZipPacker::Result::CannotWrite;
    // Syncing the file does not by itself make its new directory entry durable.
    if (!fs::fsyncPath(fs::parentDirectory(archivePath))) return ZipPacker::Result::CannotWrite;
    progress.finish();
    return ZipPacker::Result::Ok;
  }

 private:
  bool openArchive() {
    archive_ = archive_write_new();
    entry_ = archive_entry_new();
    if (!archive_ || !entry_) return false;
    if (archive_write_set_format_zip(archive_) != ARCHIVE_OK) return false;
    // Format options must be given before the archive is opened.
    if (archive_write_set_format_option(archive_, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
        archive_write_set_format_option(archive_, "zip", "compression-level", "1") != ARCHIVE_OK) {
      return false;
    }
    archive_write_set_bytes_per_block(archive_, static_cast<int>(kChunkBytes));
    // Without this the last block would be padded to the full 256 KiB.
    archive_write_set_bytes_in_last_block(archive_, 1);
    return archive_write_open2(archive_, &sink_, nullptr, writeToSink, nullptr, nullptr) ==
           ARCHIVE_OK;
  }

  void describe(const WalkEntry& item) {
    // Drops what the previous entry left behind, such as a link target. The zero size set below
    // holds for directories and links; packFile overrides it.
    archive_entry_clear(entry_);
    archive_entry_set_pathname(entry_, item.relative.c_str());
    archive_entry_set_mode(entry_, item.status.st_mode);
    archive_entry_set_mtime(entry_, item.status.st_mtim.tv_sec, item.status.st_mtim.tv_nsec);
    archive_entry_set_size(entry_, 0);
  }

  // Warnings count as failures too, since anything but ARCHIVE_OK is refused.
  bool writeHeader() { return archive_write_header(archive_, entry_) == ARCHIVE_OK; }

  bool writeData(const char* data, std::size_t size) {
    while (size > 0) {
      la_ssize_t n = archive_write_data(archive_, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  ZipPacker::Result packEntry(const WalkEntry& item) {
    mode_t type = item.status.st_mode & S_IFMT;
    describe(item);
    if (type == S_IFDIR) {
      // The method stays set from one entry to the next, so every kind of entry chooses its own
      // before its header is written.
      archive_write_zip_set_compression_store(archive_);
      return writeHeader() ? ZipPacker::Result::Ok : ZipPacker::Result::CannotWrite;
    }
    if (type == S_IFLNK) return packLink(item);
    return packFile(item);
  }

  ZipPacker::Result packLink(const WalkEntry& item) {
    std::string path = folder_ + "/" + item.relative;
    // readlink cuts a long target without saying so, hence the spare room: a listed size of 10
    // gives 266 bytes, and a result that fills all 266 is refused as possibly cut.
    std::string target(static_cast<std::size_t>(item.status.st_size) + 256, '\0');
    ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      return ZipPacker::Result::CannotRead;
    }
    target.resize(static_cast<std::size_t>(length));
    archive_entry_set_symlink(entry_, target.c_str());
    archive_write_zip_set_compression_store(archive_);
    return writeHeader() ? ZipPacker::Result::Ok : ZipPacker::Result::CannotWrite;
  }

  ZipPacker::Result packFile(const WalkEntry& item) {
    std::string path = folder_ + "/" + item.relative;
    // O_NOFOLLOW makes this fail if a link has replaced the file since the listing.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ZipPacker::Result::CannotRead;
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
    struct stat status;
    // Size, mode and time come from the open descriptor, so the header describes the very file
    // that is read, even if the path was replaced after the listing.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return ZipPacker::Result::CannotRead;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto size = static_cast<std::uint64_t>(status.st_size);
    archive_entry_set_size(entry_, static_cast<la_int64_t>(size));
    archive_entry_set_mode(entry_, status.st_mode);
    archive_entry_set_mtime(entry_, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);

    buffer_.resize(kChunkBytes);
    std::size_t got = 0;
    // A 1 MiB file is read as 64 KiB here, then three chunks of 256 KiB and one of 192 KiB. An
    // empty file reads nothing, is stored and skips the loop below.
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffBytes));
    if (!readFully(fd, buffer_.data(), first, got) || got != first) {
      return ZipPacker::Result::CannotRead;
    }
    if (size > 0 && looksCompressible(buffer_.data(), got)) {
      archive_write_zip_set_compression_deflate(archive_);
    } else {
      archive_write_zip_set_compression_store(archive_);
    }
    if (!writeHeader() || !writeData(buffer_.data(), got)) return ZipPacker::Result::CannotWrite;
    progress_->advance(got);

    std::uint64_t remaining = size - got;
    while (remaining > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkBytes));
      if (!readFully(fd, buffer_.data(), want, got) || got != want) {
        return ZipPacker::Result::CannotRead;  // the file shrank while it was packed
      }
      if (!writeData(buffer_.data(), got)) return ZipPacker::Result::CannotWrite;
      remaining -= got;
      progress_->advance(got);
    }
    // The header has already promised size bytes, so one more readable byte means that the entry
    // would be incomplete.
    char extra;
    if (!readFully(fd, &extra, 1, got) || got != 0) {
      return ZipPacker::Result::CannotRead;  // the file grew while it was packed
    }
    return ZipPacker::Result::Ok;
  }

  const std::string& folder_;
  const ZipCallbacks& callbacks_;
  // libarchive keeps its address from openArchive on, so it must stay in place until archive_ is
  // freed.
  Sink sink_;
  struct archive* archive_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  std::vector<char> buffer_;
  ProgressReporter* progress_ = nullptr;
  bool created_ = false;
};

}  // namespace

ZipPacker::Result ZipPacker::pack(const std::string& folder, const std::string& archivePath,
                                  const ZipCallbacks& callbacks) {
  // Declared before the packing so that it outlives it: libarchive interprets plain char names by
  // the current locale when it converts them to UTF-8.
  Utf8LocaleScope utf8;
  Result result;
  bool created;
  {
    Packing packing(folder, callbacks);
    result = packing.run(archivePath);
    created = packing.created();
  }
  // The writer is closed by now; a half-written archive is ours to remove, anything that stood at
  // that name before is not.
  if (result != Result::Ok && created) fs::removeFile(archivePath);
  return result;
}

}  // namespace qelvarin
