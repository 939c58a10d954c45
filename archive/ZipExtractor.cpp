#include "archive/ZipExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/ArchiveListing.h"
#include "archive/AttributeRestore.h"
#include "archive/EntryChecks.h"
#include "archive/EntryDataCheck.h"
#include "archive/EntryMaker.h"
#include "archive/EntryPathCheck.h"
#include "archive/ProgressReporter.h"
#include "archive/ZipStager.h"
#include "platform/FileSystem.h"
#include "platform/OwnedDescriptor.h"
#include "platform/PositionedIo.h"
#include "platform/ReadableFile.h"
#include "zip/CentralDirectory.h"
#include "zip/Format.h"
#include "zip/ZipDirectoryCheck.h"

namespace qelvarin {

namespace {

using Result = ZipExtractor::Result;

// Each entry counts as much as writing this many bytes, so that a folder of many small or empty
// files still moves the bar.
constexpr std::uint64_t kEntryWeight = 8 * 1024;
constexpr std::size_t kReadBytes = 256 * 1024;
// The threads that make small files while the next entries are read.
constexpr unsigned kFileWriters = 2;

// The archive as one file: read from its descriptor, or through the stager that keeps part of it
// elsewhere.
struct Source {
  ZipDirectoryCheck::ReadAt read;
  std::uint64_t size = 0;
  // How many bytes from an offset on may be read ahead, where not all of the rest: staged files
  // are read only as their own entry asks, since one handed out earlier is no longer where
  // staging left it.
  std::function<std::uint64_t(std::uint64_t)> aheadFrom;

  bool open(int fd, const ZipStager* staged) {
    if (staged != nullptr && staged->holdsAnything()) {
      size = staged->size();
      read = [staged](std::uint64_t offset, char* data, std::size_t length) {
        return staged->readAt(offset, data, length);
      };
      aheadFrom = [staged](std::uint64_t offset) { return staged->unstagedFrom(offset); };
      return true;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    size = static_cast<std::uint64_t>(status.st_size);
    read = [fd](std::uint64_t offset, char* data, std::size_t length) {
      return fs::preadFully(fd, data, length, offset);
    };
    return true;
  }

  // A ZIP file without entries is only its end record, possibly with the folder's stamp as its
  // comment: an empty folder packs into exactly that.
  bool isEmptyZip() const {
    constexpr std::size_t kMostEmpty = zip::kEndBytes + 256;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMostEmpty)), '\0');
    return size <= kMostEmpty && read(0, bytes.data(), bytes.size()) && isEmptyZipBytes(bytes);
  }
};

// Small files stand one after another in the archive: their data is read a window at a time, one
// read for many files instead of one each. Larger pieces are read as they are asked for.
class ReadWindow {
 public:
  static constexpr std::size_t kBytes = 256 * 1024;
  static constexpr std::size_t kMostThrough = 64 * 1024;

  explicit ReadWindow(const Source& source) : source_(source) {}

  bool read(std::uint64_t at, char* data, std::size_t size) {
    if (size > kMostThrough || at >= source_.size || size > source_.size - at) {
      return source_.read(at, data, size);
    }
    if (at < start_ || at - start_ > held_ || size > held_ - (at - start_)) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
          kBytes, source_.aheadFrom ? source_.aheadFrom(at) : source_.size - at));
      if (want < size) return source_.read(at, data, size);
      bytes_.resize(kBytes);
      held_ = 0;
      if (!source_.read(at, bytes_.data(), want)) return false;
      start_ = at;
      held_ = want;
    }
    std::memcpy(data, bytes_.data() + (at - start_), size);
    return true;
  }

 private:
  const Source& source_;
  std::vector<char> bytes_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
};

// One entry as the archive's directory gives it, and as it will be made.
using Visit = std::function<Result(const ListedEntry& listed)>;

// Walks every entry in order, each one as it will be made, checked as an unlock checks it;
// `visit` sees those that passed. The entries are read from the directory into `listing` as the
// walk goes, unless `listing` holds them already (staging read the directory, and its check found
// it holding together). The first refusal stands, but an archive whose directory does not hold
// together is damaged whatever its entries are; one whose end records cannot be found at all is
// no ZIP file. `entries` counts the entries walked.
Result walk(const Source& source, ArchiveListing& listing, bool listed, const Visit& visit,
            std::uint64_t& entries) {
  EntryPathCheck check;
  Result refused = Result::Ok;
  entries = 0;
  // False when the walk ends here.
  auto take = [&](ListedEntry& entry) {
    refused = checkEntry(check, entry.entry);
    // Only an earlier file of the archive can be the same file.
    std::string& sameFileAs = entry.entry.sameFileAs;
    if (!sameFileAs.empty() &&
        (sameFileAs == entry.entry.name || !check.acceptedFile(sameFileAs))) {
      sameFileAs.clear();
    }
    if (refused == Result::Ok) refused = visit(entry);
    // A refusal by the checks lets the directory check go on; anything else ends the walk.
    return refused == Result::Ok || refused == Result::UnsafeEntry;
  };
  if (listed) {
    // As below: once an entry is refused, the rest are only counted.
    for (ListedEntry& entry : listing.entries) {
      ++entries;
      if (refused == Result::Ok && !take(entry)) break;
    }
    return refused;
  }
  auto onEntry = [&](const ZipDirectoryCheck::Entry& raw) {
    ++entries;
    if (refused != Result::Ok) return true;
    listing.attributes.add(listing.entries.size(), raw.recordBytes, *raw.record);
    listing.entries.push_back(
        {static_cast<const zip::EntryData&>(raw), centralEntry(raw.recordBytes, *raw.record)});
    return take(listing.entries.back());
  };
  const auto checked = ZipDirectoryCheck::check(source.read, source.size, onEntry);
  if (refused != Result::Ok && refused != Result::UnsafeEntry) return refused;
  if (checked != ZipDirectoryCheck::Result::Ok) {
    return ZipDirectoryCheck::findsDirectory(source.read, source.size) ? Result::Damaged
                                                                       : Result::CannotOpen;
  }
  return refused;
}

// Reads an entry's data through the checks, which hand it to `output`.
Result readData(ReadWindow& source, const ListedEntry& raw, EntryDataCheck& check,
                EntryDataCheck::Output* output, std::vector<char>& buffer) {
  check.begin(raw.method, output);
  std::uint64_t at = raw.dataOffset;
  std::uint64_t left = raw.compressedSize;
  while (left > 0 && !check.settled(raw.size)) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (!source.read(at, buffer.data(), piece)) return Result::Damaged;
    check.data(std::string_view(buffer.data(), piece));
    if (output != nullptr && output->failed()) return Result::Ok;  // the caller tells why
    at += piece;
    left -= piece;
  }
  return check.end(raw.crc, raw.size);
}

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

// Declared sizes come from the archive: their sum must not wrap around to a small number.
void addSaturating(std::uint64_t& sum, std::uint64_t more) {
  sum = more > UINT64_MAX / 4 - sum ? UINT64_MAX / 4 : sum + more;
}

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

Result unpack(int archiveFd, int targetFd, DataProgress& progress, ZipStager* staged,
              const ZipExtractor::Survey& surveyed, RestoredAttributes* report) {
  Source source;
  if (!source.open(archiveFd, staged)) return Result::CannotOpen;
  const ArchiveListing& listing = *surveyed.listing;
  AttributeRestore restore(listing.attributes, targetFd);
  EntryMaker maker(targetFd, restore, progress, kFileWriters);
  EntryDataCheck check;
  ReadWindow window(source);
  std::vector<char> buffer(kReadBytes);
  // The files that later names are the same file as: their sizes and checksums.
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint32_t>> sameFiles;
  for (const ListedEntry& raw : listing.entries) {
    const CentralEntry& entry = raw.entry;
    if (maker.failed()) return maker.settle();
    if (progress.bar.stopRequested()) return maker.settle(Result::Stopped);
    fs::crashPoint("extract", entry.name);
    const bool file = (entry.mode & S_IFMT) == S_IFREG;
    const auto sameAs = file ? sameFiles.find(entry.sameFileAs) : sameFiles.end();
    const bool linked =
        sameAs != sameFiles.end() && sameAs->second == std::make_pair(raw.size, raw.crc);
    // A file's staged data only gets its name; a later name of the same file is a link to it.
    const ZipStager::StagedFile stagedFile = file && !linked && staged != nullptr
                                                 ? staged->take(raw.dataOffset, raw.size)
                                                 : ZipStager::StagedFile{};
    const Result made = maker.make(
        entry,
        [&](EntryDataCheck::Output* output) {
          return readData(window, raw, check, output, buffer);
        },
        linked ? entry.sameFileAs : std::string(), stagedFile);
    if (made != Result::Ok) return maker.settle(made);
    if (file && surveyed.sameFiles && surveyed.sameFiles->count(entry.name) > 0) {
      sameFiles[entry.name] = {raw.size, raw.crc};
    }
    fs::crashPoint("extract", entry.name);
    progress.bar.advance(kEntryWeight);
  }
  // Directory permissions and times are applied last, deepest first.
  fs::crashPoint("extract", ".");
  const Result finished = maker.finish();
  fs::crashPoint("extract", ".");
  if (finished != Result::Ok) return finished;
  restore.finishFolder(targetFd);
  if (report) *report = std::move(restore.report());
  return Result::Ok;
}

ZipExtractor::Survey refused(Result result) {
  ZipExtractor::Survey survey;
  survey.result = result;
  return survey;
}

}  // namespace

ZipExtractor::Survey ZipExtractor::survey(const std::string& archivePath, std::uint64_t blockSize) {
  fs::OwnedDescriptor file(fs::openRegularFile(archivePath));
  if (file.get() < 0) return refused(Result::CannotOpen);
  return survey(file.get(), blockSize);
}

ZipExtractor::Survey ZipExtractor::survey(int archiveFd, std::uint64_t blockSize,
                                          const ZipStager* staged) {
  Survey survey;
  if (blockSize == 0) blockSize = 4096;
  Source source;
  if (!source.open(archiveFd, staged)) return refused(Result::CannotOpen);
  StandingDirectories standing;
  auto sameFiles = std::make_shared<std::unordered_set<std::string>>();
  // Staging read the directory already when it checked it: its listing is taken as it stands.
  std::shared_ptr<ArchiveListing> listing = staged != nullptr ? staged->listing() : nullptr;
  const bool listed = listing != nullptr;
  if (!listed) listing = std::make_shared<ArchiveListing>();
  const bool anyStaged = staged != nullptr && staged->staged() > 0;
  auto visit = [&](const ListedEntry& listedEntry) {
    const CentralEntry& entry = listedEntry.entry;
    ++survey.entries;
    const auto type = entry.mode & S_IFMT;
    if (type == S_IFDIR) addSaturating(survey.diskBytes, blockSize);
    if (type == S_IFREG && entry.size > 0) {
      addSaturating(survey.bytes, entry.size);
      // Unpacking gives a staged file its name by the same rules, or writes its data again.
      if (anyStaged && staged->holds(listedEntry.dataOffset, entry.size) &&
          standing.holdsParentOf(entry.name)) {
        addSaturating(survey.linkedBytes, entry.size);
      } else {
        addSaturating(survey.diskBytes, roundUp(entry.size, blockSize));
      }
    }
    if (anyStaged) standing.add(entry.name, type == S_IFDIR);
    if (type == S_IFREG && !entry.sameFileAs.empty()) sameFiles->insert(entry.sameFileAs);
    return Result::Ok;
  };
  std::uint64_t walked = 0;
  survey.result = walk(source, *listing, listed, visit, walked);
  if (!sameFiles->empty()) survey.sameFiles = std::move(sameFiles);
  if (survey.result == Result::Ok) survey.listing = std::move(listing);
  if (survey.result == Result::Ok && walked == 0) {
    survey.empty = source.isEmptyZip();
    if (!survey.empty) survey.result = Result::Damaged;
  }
  return survey;
}

ZipExtractor::Result ZipExtractor::extract(const std::string& archivePath,
                                           const std::string& targetDirectory,
                                           const ZipCallbacks& callbacks) {
  fs::OwnedDescriptor file(fs::openRegularFile(archivePath));
  if (file.get() < 0) return Result::CannotOpen;
  return extract(archivePath, targetDirectory, callbacks, survey(file.get()));
}

ZipExtractor::Result ZipExtractor::extract(const std::string& archivePath,
                                           const std::string& targetDirectory,
                                           const ZipCallbacks& callbacks, const Survey& surveyed) {
  fs::OwnedDescriptor file(fs::openRegularFile(archivePath));
  if (file.get() < 0) return Result::CannotOpen;
  fs::OwnedDescriptor target(
      open(targetDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target.get() < 0 && surveyed.result == Result::Ok) return Result::CannotWrite;
  return extract(file.get(), target.get(), callbacks, surveyed);
}

ZipExtractor::Result ZipExtractor::extract(int archiveFd, int targetFd,
                                           const ZipCallbacks& callbacks, const Survey& surveyed,
                                           ZipStager* staged, RestoredAttributes* attributes) {
  if (surveyed.result != Result::Ok) return surveyed.result;
  if (!surveyed.listing && !surveyed.empty) {
    return extract(archiveFd, targetFd, callbacks, survey(archiveFd, 4096, staged), staged,
                   attributes);
  }
  // The bar counts entries as well as bytes; the byte count the caller sees stays the real one.
  ZipCallbacks weighted(callbacks.onPercent, callbacks.keepResponsive, {}, callbacks.stopRequested);
  ProgressReporter progress(weighted, surveyed.bytes + surveyed.entries * kEntryWeight);
  DataProgress data{progress, callbacks.onBytes, 0, surveyed.bytes};
  progress.start();
  if (surveyed.empty) {
    progress.finish();
    return Result::Ok;
  }
  auto result = unpack(archiveFd, targetFd, data, staged, surveyed, attributes);
  if (result == Result::Ok) progress.finish();
  return result;
}

}  // namespace qelvarin
