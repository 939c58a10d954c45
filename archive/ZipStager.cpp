#include "archive/ZipStager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "archive/ArchiveListing.h"
#include "platform/PositionedIo.h"
#include "zip/CentralDirectory.h"
#include "zip/Format.h"
#include "zip/LittleEndian.h"
#include "zip/ZipDirectoryCheck.h"
#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using namespace zip;

// A staged file is handed to the disk in stretches this long, so that its data is on its way
// while the archive is still being unsealed.
constexpr std::uint64_t kWritebackStep = 8 << 20;

// Names are compared with what the archive reader makes of them, which is the same bytes only for
// a name marked as UTF-8 or one in plain ASCII; a directory's name ends in a slash.
bool stageableName(const std::string& name, std::uint16_t flags) {
  if (name.empty() || name.back() == '/' || name.find('\0') != std::string::npos) return false;
  if (flags & kUtf8Name) return true;
  return std::none_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
}

// A quarter of the descriptors a process may open, at most 256, are left for staged files.
std::size_t stagingLimit() {
  struct rlimit limit {};
  std::uint64_t open = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  return static_cast<std::size_t>(std::min<std::uint64_t>(open / 4, 256));
}

}  // namespace

ZipStager::ZipStager(fs::FileWriter& workingCopy, const std::string& directory)
    : workingCopy_(workingCopy), directory_(directory), limit_(stagingLimit()) {
  struct stat status {};
  if (stat(directory.c_str(), &status) == 0 && status.st_blksize > 0) {
    blockSize_ = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), 1 << 20);
  }
}

ZipStager::~ZipStager() {
  if (stagingFd_ >= 0) close(stagingFd_);
  for (const Range& range : ranges_) close(range.fd);
}

bool ZipStager::write(std::string_view bytes) {
  const bool routed = route(bytes);
  // The caller's bytes are only there during this call.
  return flushPending() && routed;
}

bool ZipStager::route(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t n = left;
    if (state_ == State::Data) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(left, dataLeft_));
      if (!writeData(data, n)) return false;
      dataLeft_ -= n;
    } else if (state_ == State::Rest) {
      if (!toWorkingCopy(data, n)) return false;
    } else {
      n = std::min(left, need_ - held_.size());
      held_.append(data, n);
      if (!toWorkingCopy(data, n)) return false;
    }
    data += n;
    left -= n;
    if (!advance()) return false;
  }
  return true;
}

bool ZipStager::toWorkingCopy(const char* data, std::size_t size) {
  // Pieces that follow one another in the caller's bytes go out in one write.
  if (pendingSize_ == 0 || pendingData_ + pendingSize_ != data) {
    if (!flushPending()) return false;
    pendingData_ = data;
    pendingOffset_ = position_;
  }
  pendingSize_ += size;
  position_ += size;
  return true;
}

bool ZipStager::flushPending() {
  if (pendingSize_ == 0) return true;
  const bool written =
      workingCopy_.writeAt(pendingOffset_, std::string_view(pendingData_, pendingSize_));
  pendingSize_ = 0;
  return written;
}

bool ZipStager::writeData(const char* data, std::size_t size) {
  if (stagingFd_ < 0) return toWorkingCopy(data, size);
  if (!staging_->write(data, size)) return false;
  // The checksum is taken while the bytes are still in the cache, on the thread that unseals:
  // the other core is busy digesting the whole archive.
  stagingCrc_.update(data, size);
  position_ += size;
  stagedBytes_ += size;
  stagingWritten_ += size;
  if (stagingWritten_ - flushed_ >= kWritebackStep) {
    sync_file_range(stagingFd_, static_cast<off_t>(flushed_),
                    static_cast<off_t>(stagingWritten_ - flushed_), SYNC_FILE_RANGE_WRITE);
    flushed_ = stagingWritten_;
  }
  return true;
}

bool ZipStager::advance() {
  while (true) {
    switch (state_) {
      case State::Rest:
        return true;
      case State::Data:
        if (dataLeft_ > 0) return true;
        if (!endData()) return false;
        break;
      case State::Header:
        if (held_.size() < need_) return true;
        parseHeader();
        break;
      case State::Descriptor:
        if (held_.size() < need_) return true;
        // The signature is optional: without it, the four bytes were the checksum.
        if (need_ == kSignatureBytes) {
          need_ = (le32(held_.data()) == kDataDescriptor ? kSignatureBytes : 0) +
                  (zip64_ ? kDescriptor64Bytes : kDescriptorBytes) - kSignatureBytes;
          if (need_ > held_.size()) break;
        }
        expectHeader();
        break;
    }
  }
}

void ZipStager::expectHeader() {
  state_ = State::Header;
  held_.clear();
  need_ = kSignatureBytes;
}

void ZipStager::parseHeader() {
  const std::uint32_t signature = le32(held_.data());
  if (signature != kLocalHeader) {
    walkedAll_ =
        signature == kCentralHeader || signature == kEndRecord || signature == kEndRecord64;
    state_ = State::Rest;
    return;
  }
  if (held_.size() < kLocalBytes) {
    need_ = kLocalBytes;
    return;
  }
  const std::size_t nameLength = le16(held_.data() + LocalAt::kNameLength);
  const std::size_t extraLength = le16(held_.data() + LocalAt::kExtraLength);
  if (held_.size() < kLocalBytes + nameLength + extraLength) {
    need_ = kLocalBytes + nameLength + extraLength;
    return;
  }
  const std::string name = held_.substr(kLocalBytes, nameLength);
  nameHashes_.push_back(std::hash<std::string>{}(name));
  state_ = State::Rest;  // unless the entry can be followed
  // The header as every reader of the archive takes it: sizes too large for its fields are in its
  // ZIP64 field, and then the sizes after the data are 8 bytes each. A header that does not parse
  // is not followed (the archive is refused as damaged once it is all there).
  Local local;
  if (!parseLocal(held_.data(), local)) return;
  const std::uint16_t flags = local.flags;
  const std::uint16_t method = local.method;
  const std::uint64_t compressed = local.compressed;
  const std::uint64_t size = local.size;
  zip64_ = local.zip64;
  if (flags & kEncrypted) return;
  // Without sizes in the header, only decompressing would find where the data ends.
  sizesAfterData_ = flags & kSizesAfterData;
  if (sizesAfterData_ && compressed == 0 && method != kStored) return;
  if (compressed > UINT64_MAX / 2 - position_) return;
  if (!stagingStopped_ && method == kStored && compressed == size && size >= kSmallest &&
      stageableName(name, flags)) {
    // Once a file cannot be staged (no unnamed files here, too many), the rest goes to the working
    // copy; the walk goes on to see every name.
    stagingStopped_ = ranges_.size() >= limit_ || !startStaging(name, position_ - held_.size());
  }
  state_ = State::Data;
  dataLeft_ = compressed;
  held_.clear();
}

bool ZipStager::startStaging(const std::string& name, std::uint64_t headerOffset) {
  stagingFd_ = open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (stagingFd_ < 0) return false;
  staging_ = std::make_unique<HoleSkippingWriter>(stagingFd_, blockSize_);
  stagingName_ = name;
  stagingHeader_ = headerOffset;
  stagingCrc_ = Crc32();
  stagingOffset_ = position_;
  stagingWritten_ = 0;
  flushed_ = 0;
  return true;
}

bool ZipStager::endData() {
  if (stagingFd_ >= 0 && !endStaging(true)) return false;
  if (sizesAfterData_) {
    state_ = State::Descriptor;
    held_.clear();
    need_ = kSignatureBytes;
  } else {
    expectHeader();
  }
  return true;
}

bool ZipStager::endStaging(bool whole) {
  const bool finished = staging_->finish();
  staging_.reset();
  if (finished) {
    sync_file_range(stagingFd_, static_cast<off_t>(flushed_), 0, SYNC_FILE_RANGE_WRITE);
  }
  // Once its bytes went in, the file is part of the archive, whatever happens next.
  ranges_.push_back(Range{stagingOffset_, stagingWritten_, stagingFd_, stagingHeader_,
                          stagingCrc_.value(), stagingName_});
  if (whole && finished) byName_.emplace(stagingName_, ranges_.size() - 1);
  stagingFd_ = -1;
  return finished;
}

void ZipStager::finish() {
  // An archive that ends inside a staged file keeps what came of it, for reading only.
  if (stagingFd_ >= 0) endStaging(false);
  // A name is taken as the reader's only when every entry was seen and none other bears it.
  if (!walkedAll_) byName_.clear();
  std::sort(nameHashes_.begin(), nameHashes_.end());
  for (auto it = byName_.begin(); it != byName_.end();) {
    const std::uint64_t hash = std::hash<std::string>{}(it->first);
    auto same = std::equal_range(nameHashes_.begin(), nameHashes_.end(), hash);
    it = same.second - same.first == 1 ? std::next(it) : byName_.erase(it);
  }
  nameHashes_ = {};
  consistent_ = checkDirectory();
  if (!consistent_) byName_.clear();
  // A staged file gets its name through the path of its descriptor: without /proc, none can, and
  // every byte is read back through the archive instead. Deciding it here keeps the room unpacking
  // counts on and what it does the same.
  if (!byName_.empty()) {
    const int fd = ranges_[byName_.begin()->second].fd;
    struct stat linked {};
    struct stat open {};
    if (stat(linkPath(fd).c_str(), &linked) != 0 || fstat(fd, &open) != 0 ||
        linked.st_dev != open.st_dev || linked.st_ino != open.st_ino) {
      byName_.clear();
    }
  }
}

bool ZipStager::checkDirectory() {
  // Each staged file must be the data of one entry, exactly: the one at the header staging
  // followed, under the same name, stored, of its size and checksum.
  std::vector<bool> matched(ranges_.size(), false);
  auto listing = std::make_shared<ArchiveListing>();
  auto onEntry = [&](const ZipDirectoryCheck::Entry& entry) {
    listing->attributes.add(listing->entries.size(), entry.recordBytes, *entry.record);
    listing->entries.push_back({static_cast<const zip::EntryData&>(entry),
                                centralEntry(entry.recordBytes, *entry.record)});
    auto range =
        std::lower_bound(ranges_.begin(), ranges_.end(), entry.dataOffset,
                         [](const Range& r, std::uint64_t offset) { return r.offset < offset; });
    if (range == ranges_.end() || range->offset != entry.dataOffset) return true;
    matched[static_cast<std::size_t>(range - ranges_.begin())] = true;
    return range->headerOffset == entry.headerOffset && range->name == entry.name &&
           entry.method == kStored && entry.compressedSize == range->size &&
           entry.size == range->size && entry.crc == range->crc;
  };
  auto read = [this](std::uint64_t offset, char* data, std::size_t size) {
    return readAt(offset, data, size);
  };
  if (ZipDirectoryCheck::check(read, position_, onEntry) != ZipDirectoryCheck::Result::Ok) {
    return false;
  }
  // Staged data that no entry owns was found by a walk that the directory does not confirm.
  if (std::find(matched.begin(), matched.end(), false) != matched.end()) return false;
  listing_ = std::move(listing);
  return true;
}

bool ZipStager::holds(const std::string& name, std::uint64_t size) const {
  auto found = byName_.find(name);
  return found != byName_.end() && ranges_[found->second].size == size;
}

int ZipStager::take(const std::string& name, std::uint64_t size) {
  if (!holds(name, size)) return -1;
  auto found = byName_.find(name);
  const int fd = fcntl(ranges_[found->second].fd, F_DUPFD_CLOEXEC, 0);
  byName_.erase(found);
  return fd;
}

namespace {
std::string gDescriptorDirectory;
}  // namespace

std::string ZipStager::linkPath(int fd) {
  return (gDescriptorDirectory.empty() ? std::string("/proc/self/fd") : gDescriptorDirectory) +
         "/" + std::to_string(fd);
}

void ZipStager::setDescriptorDirectoryForTesting(const std::string& directory) {
  gDescriptorDirectory = directory;
}

bool ZipStager::readAt(std::uint64_t offset, char* data, std::size_t size) const {
  if (offset > position_ || size > position_ - offset) {
    errno = EINVAL;
    return false;
  }
  // The first range that ends after offset.
  auto range =
      std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                       [](std::uint64_t at, const Range& r) { return at < r.offset + r.size; });
  while (size > 0) {
    std::size_t piece = size;
    bool staged = range != ranges_.end() && offset >= range->offset;
    if (staged) {
      piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(size, range->offset + range->size - offset));
      if (!fs::preadFully(range->fd, data, piece, offset - range->offset)) return false;
      ++range;
    } else {
      if (range != ranges_.end()) {
        piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, range->offset - offset));
      }
      if (!fs::preadFully(workingCopy_.descriptor(), data, piece, offset)) return false;
    }
    data += piece;
    size -= piece;
    offset += piece;
  }
  return true;
}

}  // namespace qelvarin
