#include "pipelines/ZipStager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "pipelines/HoleSkippingWriter.h"

namespace qelvarin {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kEndRecord64 = 0x06064b50;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint16_t kEncrypted = 1;
constexpr std::uint16_t kSizesAfterData = 8;
constexpr std::uint16_t kUtf8Name = 0x800;
constexpr std::size_t kCopyBytes = 1 << 20;
// A staged file is handed to the disk in stretches this long, so that its data is on its way
// while the archive is still being unsealed.
constexpr std::uint64_t kWritebackStep = 8 << 20;
// Room left free beside the archive and the staged files, for the file system's own blocks.
constexpr std::uint64_t kSpareRoom = 4 << 20;

std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const char* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Names are compared with what the archive reader makes of them, which is the same bytes only for
// a name marked as UTF-8 or one in plain ASCII; a directory's name ends in a slash.
bool stageableName(const std::string& name, std::uint16_t flags) {
  if (name.empty() || name.back() == '/' || name.find('\0') != std::string::npos) return false;
  if (flags & kUtf8Name) return true;
  return std::none_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
}

// Half of the descriptors a process may open, at most 256, are left for staged files.
std::size_t stagingLimit() {
  struct rlimit limit {};
  std::uint64_t open = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  return static_cast<std::size_t>(std::min<std::uint64_t>(open / 2, 256));
}

}  // namespace

ZipStager::ZipStager(int archiveFd, const std::string& directory)
    : archiveFd_(archiveFd), directory_(directory), limit_(stagingLimit()) {
  struct stat status {};
  if (stat(directory.c_str(), &status) == 0 && status.st_blksize > 0) {
    blockSize_ = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), 1 << 20);
  }
  thread_ = std::thread([this] { run(); });
}

ZipStager::~ZipStager() {
  finish(false);
  closeAll();
}

void ZipStager::publish(std::uint64_t bytes, std::uint64_t total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = std::max(published_, bytes);
    total_ = std::max(total, published_);
  }
  changed_.notify_one();
}

void ZipStager::finish(bool complete) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (!complete) {
    closeAll();
    stagedCount_ = 0;
  }
}

int ZipStager::take(const std::string& name, std::uint64_t size) {
  auto found = files_.find(name);
  if (found == files_.end() || found->second.size != size) return -1;
  int fd = found->second.fd;
  files_.erase(found);
  return fd;
}

void ZipStager::closeAll() {
  for (auto& [name, file] : files_) close(file.fd);
  files_.clear();
}

bool ZipStager::waitFor(std::uint64_t end) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return published_ >= end || finished_; });
  return published_ >= end;
}

bool ZipStager::readAt(std::uint64_t offset, char* data, std::size_t size) {
  if (!waitFor(offset + size)) return false;
  while (size > 0) {
    ssize_t got = pread(archiveFd_, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

void ZipStager::run() {
  buffer_.resize(kCopyBytes);
  std::uint64_t offset = 0;
  do {
    offset = follow(offset);
  } while (offset != 0);
  // A name is taken as the reader's only when every entry was seen: otherwise an unseen one could
  // bear the same name.
  if (!walkedAll_) closeAll();
  dropRepeatedNames();
  stagedCount_ = files_.size();
  for (const auto& [name, file] : files_) {
    struct stat status {};
    if (fstat(file.fd, &status) == 0) {
      diskBytes_ += static_cast<std::uint64_t>(status.st_blocks) * 512;
    }
  }
}

void ZipStager::dropRepeatedNames() {
  std::sort(nameHashes_.begin(), nameHashes_.end());
  for (auto it = files_.begin(); it != files_.end();) {
    const std::uint64_t hash = std::hash<std::string>{}(it->first);
    auto range = std::equal_range(nameHashes_.begin(), nameHashes_.end(), hash);
    if (range.second - range.first == 1) {
      ++it;
    } else {
      close(it->second.fd);
      it = files_.erase(it);
    }
  }
  nameHashes_ = {};
}

std::uint64_t ZipStager::follow(std::uint64_t offset) {
  char header[kLocalHeaderBytes];
  if (!readAt(offset, header, 4)) return 0;
  if (le32(header) != kLocalHeader) {
    walkedAll_ = le32(header) == kCentralHeader || le32(header) == kEndRecord ||
                 le32(header) == kEndRecord64;
    return 0;
  }
  if (!readAt(offset, header, sizeof header)) return 0;
  const std::uint16_t flags = le16(header + 6);
  const std::uint16_t method = le16(header + 8);
  std::uint64_t compressed = le32(header + 18);
  std::uint64_t size = le32(header + 22);
  const std::size_t nameLength = le16(header + 26);
  const std::size_t extraLength = le16(header + 28);
  std::string name(nameLength, '\0');
  std::string extra(extraLength, '\0');
  if (!readAt(offset + kLocalHeaderBytes, name.data(), nameLength) ||
      !readAt(offset + kLocalHeaderBytes + nameLength, extra.data(), extraLength)) {
    return 0;
  }
  nameHashes_.push_back(std::hash<std::string>{}(name));
  // Sizes too large for the header's fields are in its ZIP64 field, and then the sizes after the
  // data are 8 bytes each.
  bool zip64 = false;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = le16(extra.data() + at);
    const std::size_t length = le16(extra.data() + at + 2);
    if (at + 4 + length > extra.size()) return 0;
    if (id == 1) {
      zip64 = true;
      std::size_t field = at + 4;
      for (std::uint64_t* value : {&size, &compressed}) {
        if (*value != 0xFFFFFFFF) continue;
        if (field + 8 > at + 4 + length) return 0;
        *value = le64(extra.data() + field);
        field += 8;
      }
    }
    at += 4 + length;
  }
  if (flags & kEncrypted) return 0;
  // Without sizes in the header, only decompressing would find where the data ends.
  if ((flags & kSizesAfterData) && compressed == 0 && method != 0) return 0;
  const std::uint64_t data = offset + kLocalHeaderBytes + nameLength + extraLength;
  if (compressed > UINT64_MAX / 2 - data) return 0;
  if (!stagingStopped_ && method == 0 && compressed == size && size >= kSmallest &&
      stageableName(name, flags) && files_.count(name) == 0) {
    // Once a file cannot be staged (no room, no unnamed files here, too many), the rest is
    // unpacked from the archive; the walk goes on to see every name.
    stagingStopped_ = files_.size() >= limit_ || !stage(name, data, size);
  }
  std::uint64_t next = data + compressed;
  if (flags & kSizesAfterData) {
    char signature[4];
    if (!readAt(next, signature, sizeof signature)) return 0;
    if (le32(signature) == kDataDescriptor) next += 4;
    next += zip64 ? 20 : 12;
  }
  return next;
}

bool ZipStager::roomFor(std::uint64_t size) {
  std::uint64_t remaining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remaining = total_ - published_;
  }
  struct statvfs space {};
  if (statvfs(directory_.c_str(), &space) != 0) return false;
  const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  return available >= remaining + size + kSpareRoom;
}

bool ZipStager::stage(const std::string& name, std::uint64_t offset, std::uint64_t size) {
  if (!roomFor(size)) return false;
  int fd = open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  HoleSkippingWriter writer(fd, blockSize_);
  bool written = true;
  std::uint64_t flushed = 0;
  for (std::uint64_t done = 0; written && done < size;) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kCopyBytes));
    written = readAt(offset + done, buffer_.data(), piece) && writer.write(buffer_.data(), piece);
    done += piece;
    if (done - flushed >= kWritebackStep) {
      sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(done - flushed),
                      SYNC_FILE_RANGE_WRITE);
      flushed = done;
    }
  }
  if (!written || !writer.finish()) {
    close(fd);
    return false;
  }
  sync_file_range(fd, static_cast<off_t>(flushed), 0, SYNC_FILE_RANGE_WRITE);
  files_.emplace(name, Staged{fd, size});
  return true;
}

}  // namespace qelvarin
