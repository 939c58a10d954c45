#include "archive/EntryMaker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/FolderStamp.h"
#include "archive/HoleSkippingWriter.h"
#include "archive/ZipStager.h"
#include "platform/FileSystem.h"
#include "platform/OwnedDescriptor.h"

namespace qelvarin {

namespace {

using Result = ExtractResult;

// A restored folder is synced before its container goes: a large file is handed to the disk as
// soon as it is written, so that the sync has less left to wait for. A failure here only loses
// the head start.
constexpr std::uint64_t kEarlyWriteback = 8 << 20;

struct timespec modifiedTime(const CentralEntry& entry) {
  return {static_cast<time_t>(entry.modified), static_cast<long>(entry.modifiedNanoseconds)};
}

// Writes a file's data, never more than it declared: the first byte beyond is never written.
class FileOutput : public EntryDataCheck::Output {
 public:
  FileOutput(int fd, std::size_t blockSize, std::uint64_t declared, DataProgress& progress)
      : writer_(fd, blockSize), left_(declared), progress_(progress) {}
  void write(const char* data, std::size_t size) override {
    if (error_ != 0) return;
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    if (taken > 0 && !writer_.write(data, taken)) {
      error_ = errno != 0 ? errno : EIO;
      return;
    }
    left_ -= taken;
    progress_.advance(taken);
  }
  bool failed() const override { return error_ != 0; }
  // The error of the failed write or of the last block; 0 when all went well.
  int finish() {
    if (error_ == 0 && !writer_.finish()) error_ = errno != 0 ? errno : EIO;
    return error_;
  }

 private:
  HoleSkippingWriter writer_;
  std::uint64_t left_;
  DataProgress& progress_;
  int error_ = 0;
};

// Keeps a link's target, which its entry declared short.
class TargetOutput : public EntryDataCheck::Output {
 public:
  explicit TargetOutput(std::uint64_t declared) : left_(declared) {}
  void write(const char* data, std::size_t size) override {
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    target.append(data, taken);
    left_ -= taken;
  }
  std::string target;

 private:
  std::uint64_t left_;
};

// Holds a small file's data, never more than it declared.
class HeldOutput : public EntryDataCheck::Output {
 public:
  HeldOutput(std::string& data, std::uint64_t declared) : data_(data), left_(declared) {}
  void write(const char* data, std::size_t size) override {
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    data_.append(data, taken);
    left_ -= taken;
  }

 private:
  std::string& data_;
  std::uint64_t left_;
};

bool setTimes(int fd, const CentralEntry& entry) {
  const struct timespec times[2] = {{0, UTIME_NOW}, modifiedTime(entry)};
  return futimens(fd, times) == 0;
}

}  // namespace

EntryMaker::EntryMaker(int targetFd, AttributeRestore& restore, DataProgress& progress,
                       unsigned writers)
    : targetFd_(targetFd), restore_(restore), progress_(progress), umask_(processUmask()) {
  struct stat target {};
  if (fstat(targetFd, &target) == 0 && target.st_blksize > 0) {
    blockSize_ = std::min<std::size_t>(static_cast<std::size_t>(target.st_blksize), 1 << 20);
  }
  if (writers > 0) {
    writer_ = std::make_unique<SmallFileWriter>(targetFd, blockSize_, umask_, writers);
  }
}

Result EntryMaker::make(const CentralEntry& entry, const ReadData& readData,
                        const std::string& sameAs, const ZipStager::StagedFile& staged) {
  ++index_;
  std::string name = entry.name;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (Result made = makeParents(name); made != Result::Ok) return made;
  switch (entry.mode & S_IFMT) {
    case S_IFDIR:
      return makeDirectory(name, entry, readData);
    case S_IFLNK:
      return makeLink(name, entry, readData);
    default:
      return sameAs.empty() ? makeFile(name, entry, readData, staged)
                            : makeSameFile(name, entry, sameAs, readData);
  }
}

Result EntryMaker::makeSameFile(const std::string& name, const CentralEntry& entry,
                                const std::string& sameAs, const ReadData& readData) {
  if (Result data = readData(nullptr); data != Result::Ok) return data;
  // The file it names may still be in the writers' hands.
  if (Result earlier = settle(); earlier != Result::Ok) return earlier;
  if (linkat(targetFd_, sameAs.c_str(), targetFd_, name.c_str(), 0) == 0) {
    progress_.advance(entry.size);
    return Result::Ok;
  }
  if (errno == ENOSPC || errno == EDQUOT) return Result::DiskFull;
  // A file system that takes no more names for the file gets a copy.
  return makeFile(name, entry, readData);
}

Result EntryMaker::makeParents(const std::string& name) {
  // The checks let no parent be a file or link of the archive: one that stands was made here.
  for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string parent = name.substr(0, slash);
    if (directories_.count(parent) > 0) continue;
    if (mkdirat(targetFd_, parent.c_str(), 0777) != 0 && errno != EEXIST) {
      return failureOfErrno(errno);
    }
    directories_.insert(std::move(parent));
  }
  return Result::Ok;
}

Result EntryMaker::makeDirectory(const std::string& name, const CentralEntry& entry,
                                 const ReadData& readData) {
  // A directory holds no data, but whatever it holds passes the checks.
  if (Result data = readData(nullptr); data != Result::Ok) return data;
  if (directories_.count(name) == 0) {
    if (mkdirat(targetFd_, name.c_str(), 0700) != 0) return failureOfErrno(errno);
    directories_.insert(name);
  }
  restore_.defer(name, entry.mode, true, modifiedTime(entry));
  return Result::Ok;
}

Result EntryMaker::makeFile(const std::string& name, const CentralEntry& entry,
                            const ReadData& readData, const ZipStager::StagedFile& staged) {
  const std::uint64_t declared = entry.size;
  if (staged) return placeStaged(staged, name, entry);
  if (writer_ && declared <= SmallFileWriter::kLargest && !restore_.setsAttributes(entry.name)) {
    return handOver(name, entry, readData);
  }
  // Made with its final permission bits (less the umask); its attributes and exact mode follow
  // once its data is complete.
  const mode_t mode = AttributeRestore::finalMode(entry.mode, false);
  fs::OwnedDescriptor file(
      openat(targetFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) return failureOfErrno(errno);
  FileOutput output(file.get(), blockSize_, declared, progress_);
  const Result data = readData(&output);
  if (const int error = output.finish(); error != 0) return failureOfErrno(error);
  if (data != Result::Ok) return data;
  if (!restore_.finish(file.get(), name, entry.mode, false, static_cast<int>(mode & ~umask_)) ||
      !setTimes(file.get(), entry)) {
    return failureOfErrno(errno);
  }
  if (declared >= kEarlyWriteback) sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!file.close()) return failureOfErrno(errno);
  return Result::Ok;
}

Result EntryMaker::handOver(const std::string& name, const CentralEntry& entry,
                            const ReadData& readData) {
  SmallFileWriter::File file{index_, name, entry.mode, modifiedTime(entry), {}};
  file.data.reserve(static_cast<std::size_t>(entry.size));
  HeldOutput output(file.data, entry.size);
  if (Result data = readData(&output); data != Result::Ok) return data;
  progress_.advance(file.data.size());
  if (!writer_->add(std::move(file))) return writer_->settle();
  return Result::Ok;
}

Result EntryMaker::placeStaged(const ZipStager::StagedFile& staged, const std::string& name,
                               const CentralEntry& entry) {
  // Its data passed its checks as it was staged; it only needs its mode, times and name. Both
  // directories are this unpacking's own, which nothing else names anything in, so the staged
  // file is reached by its name there; only attributes need it open.
  const int from = staged.directory;
  const char* serial = staged.name.c_str();
  if (restore_.setsAttributes(entry.name)) {
    fs::OwnedDescriptor file(openat(from, serial, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return failureOfErrno(errno);
    if (!restore_.finish(file.get(), entry.name, entry.mode, false) ||
        !setTimes(file.get(), entry)) {
      return failureOfErrno(errno);
    }
    if (!file.close()) return failureOfErrno(errno);
  } else {
    const mode_t mode = AttributeRestore::finalMode(entry.mode, false);
    if (mode != (staged.mode & ~umask_) && fchmodat(from, serial, mode, 0) != 0) {
      return failureOfErrno(errno);
    }
    const struct timespec times[2] = {{0, UTIME_NOW}, modifiedTime(entry)};
    if (utimensat(from, serial, times, AT_SYMLINK_NOFOLLOW) != 0) return failureOfErrno(errno);
  }
  // The checks let no name be made twice; a name never replaces anything all the same.
  if (renameat2(from, serial, targetFd_, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return failureOfErrno(errno);
    if (linkat(from, serial, targetFd_, name.c_str(), 0) == 0) {
      unlinkat(from, serial, 0);
    } else if (errno == EPERM || errno == EOPNOTSUPP) {
      // Without hard links (FAT, exFAT) and without RENAME_NOREPLACE: the private directory holds
      // nothing under that name.
      struct stat there {};
      if (fstatat(targetFd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        return Result::CannotWrite;
      }
      if (renameat(from, serial, targetFd_, name.c_str()) != 0) return failureOfErrno(errno);
    } else {
      return failureOfErrno(errno);
    }
  }
  progress_.advance(entry.size);
  return Result::Ok;
}

Result EntryMaker::makeLink(const std::string& name, const CentralEntry& entry,
                            const ReadData& readData) {
  TargetOutput output(entry.size);
  if (Result data = readData(&output); data != Result::Ok) return data;
  // A target is bytes too, made as stored: one with a NUL cannot be.
  if (output.target.find('\0') != std::string::npos) return Result::Damaged;
  if (symlinkat(output.target.c_str(), targetFd_, name.c_str()) != 0) return failureOfErrno(errno);
  const struct timespec times[2] = {{0, UTIME_NOW}, modifiedTime(entry)};
  if (utimensat(targetFd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return failureOfErrno(errno);
  }
  return Result::Ok;
}

Result EntryMaker::finish() {
  if (Result made = settle(); made != Result::Ok) return made;
  if (!restore_.finishDeferred(targetFd_)) return failureOfErrno(errno);
  return Result::Ok;
}

Result EntryMaker::settle(Result later) {
  const Result earlier = writer_ ? writer_->settle() : Result::Ok;
  return earlier != Result::Ok ? earlier : later;
}

}  // namespace qelvarin
