#include "archive/ZipStager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "archive/ArchiveListing.h"
#include "archive/AttributeRestore.h"
#include "platform/PositionedIo.h"
#include "zip/CentralDirectory.h"
#include "zip/Format.h"
#include "zip/LittleEndian.h"
#include "zip/ZipDirectoryCheck.h"
#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using namespace zip;

// A staged file is handed to the disk in stretches this long, and whole as soon as it is complete,
// so that its data is on its way while the archive is still being unsealed and the sync at the
// end has little left to wait for.
constexpr std::uint64_t kWritebackStep = 8 << 20;

// Hands what inflating makes to a function.
class InflatedOutput : public EntryDataCheck::Output {
 public:
  explicit InflatedOutput(std::function<void(const char*, std::size_t)> write)
      : write_(std::move(write)) {}
  void write(const char* data, std::size_t size) override { write_(data, size); }

 private:
  std::function<void(const char*, std::size_t)> write_;
};

}  // namespace

ZipStager::ZipStager(fs::FileWriter& workingCopy, int stagingFd)
    : workingCopy_(workingCopy), stagingFd_(stagingFd) {
  struct stat status {};
  if (stagingFd >= 0 && fstat(stagingFd, &status) == 0 && status.st_blksize > 0) {
    blockSize_ = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), 1 << 20);
  }
}

ZipStager::~ZipStager() {
  if (fileFd_ >= 0) {
    close(fileFd_);
    unlinkat(stagingFd_, fileName(staged_.size()).c_str(), 0);
  }
  if (openRangeFd_ >= 0) close(openRangeFd_);
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    if (!staged_[i].taken) unlinkat(stagingFd_, fileName(i).c_str(), 0);
  }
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
      const std::int64_t taken = takeData(data, left);
      if (taken < 0) return false;
      n = static_cast<std::size_t>(taken);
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

std::int64_t ZipStager::takeData(const char* data, std::size_t size) {
  const bool staging = fileFd_ >= 0;
  if (endsWithStream_) {
    // Only the stream tells where the data ends: it is inflated into its file as it passes.
    const std::size_t taken = inflater_.dataUntilEnd(std::string_view(data, size));
    // A file too small to stage is only inflated to find its end, and held to its size too.
    const bool beyond = !staging && inflater_.produced() > declaredSize_;
    if (inflater_.broken() || beyond || (stagingFailed_ && !inflater_.streamEnded())) {
      // Where the data ends is not known after all: nothing after it can be followed.
      stopFollowing();
      return 0;
    }
    if (!toWorkingCopy(data, taken)) return -1;
    if (staging) stagedBytes_ += taken;
    if (inflater_.streamEnded()) dataLeft_ = 0;
    return static_cast<std::int64_t>(taken);
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, dataLeft_));
  dataLeft_ -= n;
  if (staging && method_ == kStored) {
    if (!writeStaged(data, n)) return -1;
    return static_cast<std::int64_t>(n);
  }
  // Deflated data stays in the working copy as it is, and what it inflates to goes to its file.
  if (!toWorkingCopy(data, n)) return -1;
  if (staging) {
    stagedBytes_ += n;
    if (!stagingFailed_) inflater_.data(std::string_view(data, n));
  }
  return static_cast<std::int64_t>(n);
}

bool ZipStager::toWorkingCopy(const char* data, std::size_t size) {
  // The working copy holds what is not staged one byte after another: the pieces of one write()
  // go out in one write, those that follow one another in the caller's bytes without a copy.
  position_ += size;
  if (size == 0) return true;
  if (gathered_.empty()) {
    if (pendingSize_ == 0) {
      pendingData_ = data;
      pendingSize_ = size;
      return true;
    }
    if (pendingData_ + pendingSize_ == data) {
      pendingSize_ += size;
      return true;
    }
    gathered_.assign(pendingData_, pendingSize_);
  }
  gathered_.append(data, size);
  return true;
}

bool ZipStager::flushPending() {
  if (pendingSize_ == 0 && gathered_.empty()) return true;
  const std::string_view bytes = gathered_.empty() ? std::string_view(pendingData_, pendingSize_)
                                                   : std::string_view(gathered_);
  const bool written = workingCopy_.writeAt(workingEnd_, bytes);
  workingEnd_ += bytes.size();
  pendingSize_ = 0;
  gathered_.clear();
  return written;
}

bool ZipStager::writeStaged(const char* data, std::size_t size) {
  if (!staging_->write(data, size)) return false;
  // The checksum is taken while the bytes are still in the cache, on the thread that unseals:
  // the other core is busy digesting the whole archive.
  stagingCrc_.update(data, size);
  position_ += size;
  stagedBytes_ += size;
  storedStaged_ += size;
  stagingWritten_ += size;
  if (stagingWritten_ - flushed_ >= kWritebackStep) {
    sync_file_range(fileFd_, static_cast<off_t>(flushed_),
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
        if (dataLeft_ > 0 || (endsWithStream_ && !inflater_.streamEnded())) return true;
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

void ZipStager::stopFollowing() {
  if (fileFd_ >= 0) endStaging(false);
  state_ = State::Rest;
}

void ZipStager::parseHeader() {
  const std::uint32_t signature = le32(held_.data());
  if (signature != kLocalHeader) {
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
  ++entriesSeen_;
  state_ = State::Rest;  // unless the entry can be followed
  // The header as every reader of the archive takes it: sizes too large for its fields are in its
  // ZIP64 field, and then the sizes after the data are 8 bytes each. A header that does not parse
  // is not followed (the archive is refused as damaged once it is all there).
  Local local;
  if (!parseLocal(held_.data(), local)) return;
  const std::uint64_t headerOffset = position_ - held_.size();
  zip64_ = local.zip64;
  if (local.flags & kEncrypted) return;
  sizesAfterData_ = local.flags & kSizesAfterData;
  method_ = local.method;
  // Without sizes in the header, only inflating finds where the data ends.
  endsWithStream_ = sizesAfterData_ && local.compressed == 0 && method_ != kStored;
  if (endsWithStream_ && method_ != kDeflated) return;
  if (local.compressed > UINT64_MAX / 2 - position_) return;
  // A header whose sizes follow the data may still name the file's size (and then truly: the
  // directory check holds it to the record); the data is held to it.
  declaredSize_ = endsWithStream_ && local.size == 0 ? UINT64_MAX : local.size;
  state_ = State::Data;
  dataLeft_ = local.compressed;
  held_.clear();
  // The directory that holds the staged files is private: a file may have its own permission
  // bits from the start, so that naming it is all that is left.
  mode_ = 0666;  // less the umask, as any new file: the most common mode of all
  if (local.attributes && local.attributes->first == kUnixSystem &&
      ((local.attributes->second >> 16) & S_IFMT) == S_IFREG) {
    mode_ = AttributeRestore::finalMode(local.attributes->second >> 16, false);
  }
  const bool stored =
      method_ == kStored && local.compressed == local.size && local.size >= kSmallest;
  const bool deflated = method_ == kDeflated && (local.compressed > 0 || endsWithStream_) &&
                        (declaredSize_ == UINT64_MAX ||
                         (local.size >= kSmallest && local.size <= roomLimit_ - roomTaken_));
  if (stagingFd_ >= 0 && (stored || deflated)) startStaging(method_, local.size, headerOffset);
  if (!endsWithStream_ || fileFd_ >= 0) return;
  // A deflated entry without its sizes that is not staged is inflated only to find where it ends,
  // when it names its size; otherwise the walk ends here.
  if (declaredSize_ == UINT64_MAX || stagingFd_ < 0) {
    stopFollowing();
    return;
  }
  inflater_.begin(kDeflated, nullptr);
}

void ZipStager::startStaging(std::uint16_t method, std::uint64_t size, std::uint64_t headerOffset) {
  // Each file takes a block of its own at least, and the header before it one of the working
  // copy's, which its data no longer fills.
  if (roomTaken_ >= roomLimit_ || roomLimit_ - roomTaken_ < 2 * blockSize_) return;
  roomTaken_ += 2 * blockSize_;
  const std::string name = fileName(staged_.size());
  fileFd_ =
      openat(stagingFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
  if (fileFd_ < 0) return;
  staging_ = std::make_unique<HoleSkippingWriter>(fileFd_, blockSize_);
  current_ = Staged{headerOffset, position_, 0,     size,  0,     method == kStored,
                    false,        false,     false, false, mode_, storedStaged_};
  stagingCrc_ = Crc32();
  stagingWritten_ = 0;
  flushed_ = 0;
  stagingFailed_ = false;
  if (method == kDeflated) {
    inflatedOutput_ = std::make_unique<InflatedOutput>([this](const char* data, std::size_t n) {
      if (stagingFailed_) return;
      roomTaken_ += n;
      // Past what it declared, or past the room staging may take, the file is given up.
      if (roomTaken_ > roomLimit_ || stagingWritten_ + n > declaredSize_ ||
          !staging_->write(data, n)) {
        stagingFailed_ = true;
        return;
      }
      stagingWritten_ += n;
      if (stagingWritten_ - flushed_ >= kWritebackStep) {
        sync_file_range(fileFd_, static_cast<off_t>(flushed_),
                        static_cast<off_t>(stagingWritten_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = stagingWritten_;
      }
    });
    inflater_.begin(kDeflated, inflatedOutput_.get());
  }
}

bool ZipStager::endData() {
  if (fileFd_ >= 0) {
    bool whole = true;
    if (!current_.stored) {
      const std::uint64_t size = endsWithStream_ ? inflater_.produced() : declaredSize_;
      whole = !stagingFailed_ && inflater_.end(inflater_.crc(), size) == ExtractResult::Ok;
    }
    if (!endStaging(whole) && current_.stored) return false;
  }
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
  inflatedOutput_.reset();
  if (finished) sync_file_range(fileFd_, static_cast<off_t>(flushed_), 0, SYNC_FILE_RANGE_WRITE);
  const bool closed = close(fileFd_) == 0;
  fileFd_ = -1;
  current_.compressed = position_ - current_.dataOffset;
  if (current_.stored) {
    current_.size = current_.compressed;
    current_.crc = stagingCrc_.value();
    // Once its bytes went in, the file is part of the archive, whatever happens next.
    ranges_.push_back(staged_.size());
  } else {
    current_.size = inflater_.produced();
    current_.crc = inflater_.crc();
  }
  current_.whole = whole && finished && closed;
  staged_.push_back(current_);
  return finished && closed;
}

void ZipStager::finish() {
  // An archive that ends inside a staged file keeps what came of it, for reading only.
  if (fileFd_ >= 0) endStaging(false);
  consistent_ = checkDirectory();
  // A file is handed out only when the directory says the same of it.
  available_ = 0;
  for (Staged& file : staged_) {
    if (!consistent_ || !file.matched) file.whole = false;
    if (file.whole) ++available_;
  }
}

bool ZipStager::checkDirectory() {
  // The check reads only headers, descriptors and the directory, never an entry's data, but reads
  // them in windows that reach into the data. Stored data that the directory lists as an entry's
  // data, where it stands, need not be read back for that: it is read as zeros. Where any is not
  // listed so, the check may have read it as a header, and is made again with the true bytes.
  if (checkDirectory(true)) {
    const bool allCovered = std::all_of(ranges_.begin(), ranges_.end(), [this](std::size_t index) {
      return staged_[index].covered;
    });
    if (allCovered) return true;
  }
  return checkDirectory(false);
}

bool ZipStager::checkDirectory(bool zeroStaged) {
  // A staged file is the data of an entry only when the directory says so of it: the record at the
  // header staging followed, of the method, sizes and checksum the file has. Anything else staged
  // is only given up; unpacking reads that entry from the archive and says what is wrong with it.
  auto listing = std::make_shared<ArchiveListing>();
  for (Staged& file : staged_) file.matched = file.covered = false;
  auto onEntry = [&](const ZipDirectoryCheck::Entry& entry) {
    listing->attributes.add(listing->entries.size(), entry.recordBytes, *entry.record);
    listing->entries.push_back({static_cast<const zip::EntryData&>(entry),
                                centralEntry(entry.recordBytes, *entry.record)});
    auto found = std::lower_bound(
        staged_.begin(), staged_.end(), entry.dataOffset,
        [](const Staged& s, std::uint64_t offset) { return s.dataOffset < offset; });
    if (found == staged_.end() || found->dataOffset != entry.dataOffset) return true;
    found->covered = entry.compressedSize == found->compressed;
    found->matched = found->covered && found->headerOffset == entry.headerOffset &&
                     entry.method == (found->stored ? kStored : kDeflated) &&
                     entry.size == found->size && entry.crc == found->crc;
    return true;
  };
  auto read = [this, zeroStaged](std::uint64_t offset, char* data, std::size_t size) {
    return this->read(offset, data, size, zeroStaged);
  };
  if (ZipDirectoryCheck::check(read, position_, onEntry) != ZipDirectoryCheck::Result::Ok) {
    return false;
  }
  listing_ = std::move(listing);
  return true;
}

std::vector<ZipStager::Staged>::const_iterator ZipStager::find(std::uint64_t dataOffset) const {
  auto found =
      std::lower_bound(staged_.begin(), staged_.end(), dataOffset,
                       [](const Staged& s, std::uint64_t offset) { return s.dataOffset < offset; });
  return found != staged_.end() && found->dataOffset == dataOffset ? found : staged_.end();
}

bool ZipStager::holds(std::uint64_t dataOffset, std::uint64_t size) const {
  auto found = find(dataOffset);
  return found != staged_.end() && found->whole && !found->taken && found->size == size;
}

ZipStager::StagedFile ZipStager::take(std::uint64_t dataOffset, std::uint64_t size) {
  if (!holds(dataOffset, size)) return {};
  const auto index = static_cast<std::size_t>(find(dataOffset) - staged_.begin());
  staged_[index].taken = true;
  --available_;
  return {stagingFd_, fileName(index), staged_[index].mode};
}

int ZipStager::rangeDescriptor(std::size_t index) const {
  if (openRange_ != index) {
    if (openRangeFd_ >= 0) close(openRangeFd_);
    openRangeFd_ = openat(stagingFd_, fileName(index).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    openRange_ = openRangeFd_ >= 0 ? index : SIZE_MAX;
  }
  return openRangeFd_;
}

std::uint64_t ZipStager::unstagedFrom(std::uint64_t offset) const {
  if (offset >= position_) return 0;
  // The first range that ends after offset.
  const auto next = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                                     [this](std::uint64_t at, std::size_t index) {
                                       const Staged& r = staged_[index];
                                       return at < r.dataOffset + r.compressed;
                                     });
  if (next == ranges_.end()) return position_ - offset;
  const std::uint64_t begins = staged_[*next].dataOffset;
  return offset >= begins ? 0 : begins - offset;
}

bool ZipStager::readAt(std::uint64_t offset, char* data, std::size_t size) const {
  return read(offset, data, size, false);
}

bool ZipStager::read(std::uint64_t offset, char* data, std::size_t size, bool zeroStaged) const {
  if (offset > position_ || size > position_ - offset) {
    errno = EINVAL;
    return false;
  }
  // The first range that ends after offset.
  const auto first = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                                      [this](std::uint64_t at, std::size_t index) {
                                        const Staged& r = staged_[index];
                                        return at < r.dataOffset + r.compressed;
                                      });
  // Where the working copy holds the archive's byte at `at`, outside every range: before `next`.
  auto working = [this](std::uint64_t at, std::vector<std::size_t>::const_iterator next) {
    return at - (next != ranges_.end() ? staged_[*next].before : storedStaged_);
  };
  // Everything of the stretch that the working copy holds stands there one byte after another:
  // it is read at once.
  std::uint64_t workingBytes = 0;
  {
    std::uint64_t at = offset;
    const std::uint64_t end = offset + size;
    for (auto range = first; at < end; ++range) {
      const Staged* r = range != ranges_.end() ? &staged_[*range] : nullptr;
      const std::uint64_t until = r != nullptr ? std::min(end, r->dataOffset) : end;
      if (at < until) workingBytes += until - at;
      at = r != nullptr ? std::max(at, std::min(end, r->dataOffset + r->compressed)) : end;
      if (r == nullptr) break;
    }
  }
  const char* held = nullptr;
  if (workingBytes > 0) {
    std::uint64_t start = offset;
    auto next = first;
    if (next != ranges_.end() && offset >= staged_[*next].dataOffset) {
      start = staged_[*next].dataOffset + staged_[*next].compressed;
      ++next;
    }
    scratch_.resize(static_cast<std::size_t>(workingBytes));
    if (!fs::preadFully(workingCopy_.descriptor(), scratch_.data(), scratch_.size(),
                        working(start, next))) {
      return false;
    }
    held = scratch_.data();
  }
  auto range = first;
  while (size > 0) {
    std::size_t piece = size;
    const Staged* r = range != ranges_.end() ? &staged_[*range] : nullptr;
    if (r != nullptr && offset >= r->dataOffset) {
      piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(size, r->dataOffset + r->compressed - offset));
      if (zeroStaged) {
        std::memset(data, 0, piece);
      } else {
        const int fd = rangeDescriptor(*range);
        if (fd < 0 || !fs::preadFully(fd, data, piece, offset - r->dataOffset)) return false;
      }
      ++range;
    } else {
      if (r != nullptr) {
        piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, r->dataOffset - offset));
      }
      std::memcpy(data, held, piece);
      held += piece;
    }
    data += piece;
    size -= piece;
    offset += piece;
  }
  return true;
}

}  // namespace qelvarin
