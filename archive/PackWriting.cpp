#include "archive/PackWriting.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>

#include "archive/ArchiveSink.h"
#include "archive/AttributeField.h"
#include "archive/CentralDirectoryRewriter.h"
#include "archive/EntryAttributes.h"
#include "archive/FolderStamp.h"
#include "archive/ProgressReporter.h"
#include "platform/FileSystem.h"
#include "platform/PagesBehind.h"
#include "platform/PositionedIo.h"
#include "zip/CentralDirectory.h"

namespace qelvarin::packing {

std::size_t storedNameLength(const PackedEntry& entry, const std::string& stored) {
  const std::string& name = stored.empty() ? entry.relative : stored;
  return name.size() + (S_ISDIR(entry.status.st_mode) ? 1 : 0);
}

bool openFailedByChange(int error) {
  return error == ELOOP || error == ENOTDIR || error == ENOENT || error == ENXIO || error == EISDIR;
}

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

constexpr std::size_t kSniffBytes = 64 * 1024;
// Small enough for the bar to move smoothly on one huge file, large enough to cost nothing.
constexpr std::size_t kChunkBytes = 256 * 1024;
// Each entry moves the bar as much as this many bytes of data would: a folder of many empty files
// still shows progress.
constexpr std::uint64_t kEntryWeight = 4096;
constexpr std::uint64_t kDropCacheBytes = 1 << 20;

// Non-blocking, so that a pipe swapped in after the listing cannot hang the open.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether the first bytes of a file look like they would shrink under deflate: data that is already
// compressed or encrypted spreads evenly over all byte values (close to 8 bits of entropy a byte).
bool looksCompressible(const char* data, std::size_t size) {
  if (size < 1024) return true;
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t i = 0; i < size; ++i) ++counts[static_cast<unsigned char>(data[i])];
  double entropy = 0;
  for (auto count : counts) {
    if (count == 0) continue;
    double p = static_cast<double>(count) / static_cast<double>(size);
    entropy -= p * std::log2(p);
  }
  return entropy < 7.5;
}

using Result = ZipPacker::Result;
using Entry = ZipPacker::Entry;

class Packing {
 public:
  Packing(int root, ZipPacker::Compression compression, ZipPacker::Failure& failure)
      : compression_(compression), failure_(failure) {
    open_.push_back(root);
  }
  ~Packing() {
    // The folder's own descriptor belongs to the packer.
    for (std::size_t i = 1; i < open_.size(); ++i) closeDescriptor(open_[i]);
    if (entry_) archive_entry_free(entry_);
    if (archive_) archive_write_free(archive_);
  }

  // Packs into `out`, every final byte once, in order.
  Result run(std::vector<Entry>& entries, const ZipPacker::StoredNames& stored,
             const ZipPacker::Totals& totals, const ZipCallbacks& callbacks,
             const ArchiveOutput& out) {
    sink_.out = &out;
    entries_ = &entries;
    stored_ = &stored;
    if (!openArchive()) return writeFailed(0);

    ProgressReporter progress(callbacks, totals.fileBytes + totals.entries * kEntryWeight);
    progress_ = &progress;
    progress.start();
    buffer_.resize(kChunkBytes);
    if (!EntryAttributes::read(open_.front(), folderAttributes_)) {
      return fail(Result::CannotRead, nullptr, errno);
    }
    for (auto& item : entries) {
      if (progress.stopRequested()) return fail(Result::Stopped, nullptr, 0);
      auto result = packEntry(item);
      if (result != Result::Ok) return result;
      ++index_;
      progress.advance(kEntryWeight);
    }
    // The fields go into the central directory, record by record, as libarchive writes it while
    // it closes. Once the last entry is finished, every byte libarchive makes from here on is the
    // directory and its end records; the count includes what it still holds in its block.
    if (archive_write_finish_entry(archive_) != ARCHIVE_OK) return writeFailed(0);
    CentralDirectoryRewriter rewriter(
        sink_.passed, static_cast<std::uint64_t>(archive_filter_bytes(archive_, 0)),
        [this](std::uint64_t index) { return fieldOf(index); },
        [this](std::string_view bytes) {
          errno = 0;
          if (sink_.send(bytes)) return true;
          if (sink_.error == 0) sink_.error = errno ? errno : EIO;
          return false;
        });
    if (!entries.empty()) sink_.rewriter = &rewriter;
    if (archive_write_close(archive_) != ARCHIVE_OK) return writeFailed(0);
    sink_.rewriter = nullptr;
    if (!entries.empty() && !rewriter.finish()) {
      return writeFailed(rewriter.outputFailed() ? 0 : EPROTO);
    }
    // The folder as it is now, through the descriptor the walk began with.
    struct stat folder {};
    if (fstat(open_.front(), &folder) != 0) return fail(Result::CannotRead, nullptr, errno);
    errno = 0;
    if (!sink_.finish(FolderStamp::endOfArchive(folder))) return writeFailed(errno ? errno : EIO);
    progress.finish();
    return Result::Ok;
  }

 private:
  Result fail(Result result, const Entry* item, int error) {
    failure_.result = result;
    failure_.entry = item ? item->relative : std::string();
    failure_.error = error;
    return result;
  }
  Result writeFailed(int error) {
    return fail(Result::CannotWrite, nullptr, sink_.error ? sink_.error : error);
  }
  Result changed(const Entry& item) { return fail(Result::Changed, &item, 0); }
  Result openFailed(const Entry& item, int error, Result otherwise) {
    return openFailedByChange(error) ? changed(item) : fail(otherwise, &item, error);
  }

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
    archive_write_set_bytes_in_last_block(archive_, 1);
    return archive_write_open2(archive_, &sink_, nullptr, writeToSink, nullptr, nullptr) ==
           ARCHIVE_OK;
  }

  // The name the entry at hand is archived under, where it is not its own: a stand-in.
  const std::string& storedName() {
    while (storedAt_ < stored_->size() && (*stored_)[storedAt_].first < index_) ++storedAt_;
    static const std::string none;
    return storedAt_ < stored_->size() && (*stored_)[storedAt_].first == index_
               ? (*stored_)[storedAt_].second
               : none;
  }

  void describe(const Entry& item, const struct stat& status) {
    archive_entry_clear(entry_);
    const std::string& stored = storedName();
    archive_entry_set_pathname(entry_, stored.empty() ? item.relative.c_str() : stored.c_str());
    archive_entry_set_mode(entry_, status.st_mode);
    archive_entry_set_mtime(entry_, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    archive_entry_set_size(entry_, 0);
  }

  bool writeHeader() { return archive_write_header(archive_, entry_) == ARCHIVE_OK; }

  // Notes the central-directory fields of the entry at hand beyond its exact modification time,
  // which its status as packed gives: the carried attributes (read from fd; -1 for a link, which
  // has none), its name where it is archived under a stand-in, the first name of a file of several;
  // the first entry's also carries the folder's own. Most entries have none of these.
  Result noteFields(const Entry& item, int fd, const struct stat& status) {
    AttributeList attributes;
    if (fd >= 0 && !EntryAttributes::read(fd, attributes)) {
      return fail(Result::CannotRead, &item, errno);
    }
    std::string field;
    if (const std::string& stored = storedName(); !stored.empty() && stored != item.relative) {
      field += NameField::encode(item.relative);
    }
    // A file of several names is packed under each; the later ones say which name came first.
    if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
      auto [first, inserted] =
          firstNames_.emplace(std::make_pair(status.st_dev, status.st_ino), item.relative);
      if (!inserted) field += SameFileField::encode(first->second);
    }
    if (!attributes.empty() || (index_ == 0 && !folderAttributes_.empty())) {
      field +=
          AttributeField::encode(attributes, index_ == 0 ? folderAttributes_ : AttributeList{});
    }
    if (!field.empty()) moreFields_.emplace_back(index_, std::move(field));
    return Result::Ok;
  }

  // The central-directory fields of the entry packed at `index`: its time as packed, then what
  // noteFields kept. Asked once each, by rising index, as the directory is written.
  std::string_view fieldOf(std::uint64_t index) {
    if (index >= entries_->size()) return {};
    struct timespec modified = (*entries_)[index].status.st_mtim.timespec();
    while (retimedAt_ < retimed_.size() && retimed_[retimedAt_].first < index) ++retimedAt_;
    if (retimedAt_ < retimed_.size() && retimed_[retimedAt_].first == index) {
      modified = retimed_[retimedAt_].second;
    }
    field_ = TimeField::encode(modified.tv_sec, static_cast<std::uint32_t>(modified.tv_nsec));
    while (moreAt_ < moreFields_.size() && moreFields_[moreAt_].first < index) ++moreAt_;
    if (moreAt_ < moreFields_.size() && moreFields_[moreAt_].first == index) {
      field_ += moreFields_[moreAt_].second;
    }
    return field_;
  }

  bool writeData(const char* data, std::size_t size) {
    while (size > 0) {
      la_ssize_t n = archive_write_data(archive_, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  Result packEntry(Entry& item) {
    // The entries come depth first, each directory before its content: the open directories are
    // exactly the parents of the entry at hand.
    const std::uint32_t depth = item.depth();
    while (open_.size() > depth + 1) {
      closeDescriptor(open_.back());
      open_.pop_back();
    }
    const int parent = open_.back();
    const char* name = item.relative.c_str() + item.nameOffset();
    // The listing refused such a name; libarchive would cut its length field and overrun its
    // central directory's buffer.
    if (storedNameLength(item, storedName()) > ZipPacker::kMostPathBytes) {
      return fail(Result::PathTooLong, &item, ENAMETOOLONG);
    }
    switch (item.status.st_mode & S_IFMT) {
      case S_IFDIR:
        return packDirectory(item, parent, name);
      case S_IFLNK:
        return packLink(item, parent, name);
      default:
        return packFile(item, parent, name);
    }
  }

  Result packDirectory(const Entry& item, int parent, const char* name) {
    int fd = openat(parent, name, kDirectoryFlags);
    if (fd < 0) return openFailed(item, errno, Result::CannotList);
    open_.push_back(fd);
    struct stat status;
    if (fstat(fd, &status) != 0) return fail(Result::CannotList, &item, errno);
    if (!sameObject(status, item.status)) return changed(item);
    // Its time is archived as it is now. Where that is not its time as listed, something changed
    // in it since, which the check of the written archive finds.
    if (!sameTime(status.st_mtim, item.status.st_mtim))
      retimed_.emplace_back(index_, status.st_mtim);
    if (auto noted = noteFields(item, fd, status); noted != Result::Ok) return noted;
    describe(item, status);
    archive_write_zip_set_compression_store(archive_);
    return writeHeader() ? Result::Ok : writeFailed(0);
  }

  Result packLink(Entry& item, int parent, const char* name) {
    struct stat status;
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return openFailed(item, errno, Result::CannotRead);
    }
    if (!sameObject(status, item.status)) return changed(item);
    std::string target(static_cast<std::size_t>(status.st_size) + 256, '\0');
    ssize_t length = readlinkat(parent, name, target.data(), target.size());
    if (length < 0) return openFailed(item, errno == EINVAL ? ENOENT : errno, Result::CannotRead);
    if (static_cast<std::size_t>(length) >= target.size()) return changed(item);
    target.resize(static_cast<std::size_t>(length));
    item.status = status;
    if (auto noted = noteFields(item, -1, status); noted != Result::Ok) return noted;
    describe(item, status);
    archive_entry_set_symlink(entry_, target.c_str());
    archive_write_zip_set_compression_store(archive_);
    return writeHeader() ? Result::Ok : writeFailed(0);
  }

  Result packFile(Entry& item, int parent, const char* name) {
    int fd = openat(parent, name, kFileFlags);
    if (fd < 0) return openFailed(item, errno, Result::CannotRead);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
    struct stat status;
    if (fstat(fd, &status) != 0) return fail(Result::CannotRead, &item, errno);
    if (!sameObject(status, item.status)) return changed(item);
    if (auto noted = noteFields(item, fd, status); noted != Result::Ok) return noted;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto size = static_cast<std::uint64_t>(status.st_size);
    describe(item, status);
    archive_entry_set_size(entry_, static_cast<la_int64_t>(size));

    std::size_t got = 0;
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffBytes));
    if (!fs::readUpTo(fd, buffer_.data(), first, got)) {
      return fail(Result::CannotRead, &item, errno);
    }
    if (got != first) return changed(item);  // it shrank while it was packed
    if (compression_ == ZipPacker::Compression::DeflateCompressible && size > 0 &&
        looksCompressible(buffer_.data(), got)) {
      archive_write_zip_set_compression_deflate(archive_);
    } else {
      archive_write_zip_set_compression_store(archive_);
    }
    if (!writeHeader() || !writeData(buffer_.data(), got)) return writeFailed(0);
    progress_->advance(got);

    std::uint64_t remaining = size - got;
    fs::PagesBehind behind(fd, size >= kDropCacheBytes ? 0 : -1);
    while (remaining > 0) {
      behind.readTo(static_cast<off_t>(size - remaining));
      // A large file is not packed to its end once the user asked to stop.
      if (progress_->stopRequested()) return fail(Result::Stopped, nullptr, 0);
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkBytes));
      if (!fs::readUpTo(fd, buffer_.data(), want, got)) {
        return fail(Result::CannotRead, &item, errno);
      }
      if (got != want) return changed(item);
      if (!writeData(buffer_.data(), got)) return writeFailed(0);
      remaining -= got;
      progress_->advance(got);
    }
    char extra;
    if (!fs::readUpTo(fd, &extra, 1, got)) return fail(Result::CannotRead, &item, errno);
    // It grew, or was rewritten in place, while it was packed.
    struct stat after;
    if (got != 0 || fstat(fd, &after) != 0 || after.st_size != status.st_size ||
        after.st_mtim.tv_sec != status.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != status.st_mtim.tv_nsec) {
      return changed(item);
    }
    item.status = after;
    // A locked folder is removed: a large file's cached pages are of no further use, and letting
    // them go here, while the other core digests, saves the removal more than it costs (measured:
    // about 0.6 s on a folder of 1 GiB). A long file lets them go as it is read, a stretch at a
    // time, so that the cache never holds it whole and no single call takes long.
    if (size >= kDropCacheBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return Result::Ok;
  }

  ZipPacker::Compression compression_;
  ZipPacker::Failure& failure_;
  std::vector<int> open_;  // the folder, then each open directory down to the current entry
  ArchiveSink sink_;
  struct archive* archive_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  std::vector<char> buffer_;
  ProgressReporter* progress_ = nullptr;
  std::uint64_t index_ = 0;  // of the entry at hand, as its central-directory record will be
  AttributeList folderAttributes_;
  const std::vector<Entry>* entries_ = nullptr;
  const ZipPacker::StoredNames* stored_ = nullptr;
  std::size_t storedAt_ = 0;  // the first stand-in not behind the entry at hand
  // The fields beyond the time, of the entries that have any, by rising index.
  std::vector<std::pair<std::uint64_t, std::string>> moreFields_;
  std::size_t moreAt_ = 0;
  std::string field_;  // the fields fieldOf gave last
  // The directories whose time as packed is not their time as listed, by rising index.
  std::vector<std::pair<std::uint64_t, struct timespec>> retimed_;
  std::size_t retimedAt_ = 0;
  // The first name packed of each file that has several.
  std::map<std::pair<dev_t, ino_t>, std::string> firstNames_;
};

}  // namespace

ZipPacker::Result write(int root, ZipPacker::Compression compression,
                        std::vector<PackedEntry>& entries, const ZipPacker::StoredNames& stored,
                        const ZipPacker::Totals& totals, const ZipCallbacks& callbacks,
                        const ArchiveOutput& out, ZipPacker::Failure& failure) {
  Packing packing(root, compression, failure);
  return packing.run(entries, stored, totals, callbacks, out);
}

}  // namespace qelvarin::packing
