#include "archive/ZipPacker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "archive/PackWriting.h"
#include "archive/StandInNames.h"
#include "archive/Utf8LocaleScope.h"
#include "container/Gb18030.h"
#include "platform/FileSystem.h"

namespace qelvarin {

using packing::closeDescriptor;
using packing::kDirectoryFlags;
using packing::kEntryOverhead;
using packing::openFailedByChange;
using packing::storedNameLength;

std::uint64_t ZipPacker::Totals::archiveBound() const {
  // Deflate can grow data it cannot shrink by a little; the sniff stores most such files anyway.
  return fileBytes + fileBytes / 256 + entries * kEntryOverhead + 2 * nameBytes + 64 * 1024;
}

ZipPacker::ZipPacker() = default;

ZipPacker::~ZipPacker() {
  closeDescriptor(root_);
}

ZipPacker::Result ZipPacker::fail(Result result, std::string entry, int error, mode_t kind) {
  failure_ = Failure{result, std::move(entry), error, kind};
  return result;
}

ZipPacker::Result ZipPacker::list(const std::string& folder) {
  entries_.clear();
  stored_.clear();
  totals_ = Totals{};
  failure_ = Failure{};
  closeDescriptor(root_);
  folder_ = folder;
  root_ = ::open(folder.c_str(), kDirectoryFlags);
  if (root_ < 0) return fail(Result::CannotList, {}, errno);
  // Before the content is read: anything added to the folder later changes these times.
  if (fstat(root_, &rootStatus_) != 0) return fail(Result::CannotList, {}, errno);
  int listing = dup(root_);
  if (listing < 0) return fail(Result::CannotList, {}, errno);
  return listDirectory(listing, "", "");
}

// Lists the directory open as `directory` (taken over) depth first, each directory before its
// content, never following a link.
ZipPacker::Result ZipPacker::listDirectory(int directory, const std::string& relative,
                                           const std::string& stored) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(fdopendir(directory), closedir);
  if (!handle) {
    int error = errno;
    closeDescriptor(directory);
    return fail(Result::CannotList, relative, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* item = readdir(handle.get())) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0) return fail(Result::CannotList, relative, errno);
  std::sort(names.begin(), names.end());
  // Names that are not UTF-8 are archived under stand-ins, unique among their siblings.
  std::optional<StandInNames> standIns;
  if (std::any_of(names.begin(), names.end(),
                  [](const std::string& name) { return !isWellFormedUtf8(name); })) {
    standIns.emplace(names);
  }
  const int fd = dirfd(handle.get());
  for (const auto& name : names) {
    Entry entry;
    entry.relative = relative.empty() ? name : relative + "/" + name;
    const std::string standIn = standIns ? standIns->forName(name) : std::string();
    std::string entryStored;
    if (!stored.empty() || !standIn.empty()) {
      const std::string& parent = stored.empty() ? relative : stored;
      const std::string& own = standIn.empty() ? name : standIn;
      entryStored = parent.empty() ? own : parent + "/" + own;
    }
    struct stat status;
    if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? fail(Result::Changed, entry.relative, 0)
                             : fail(Result::CannotList, entry.relative, errno);
    }
    entry.status = status;
    mode_t type = entry.status.st_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
      return fail(Result::UnsupportedEntry, entry.relative, 0, type);
    }
    // A longer name would not be stored whole, whatever wrote it: refused before anything is made.
    if (storedNameLength(entry, entryStored) > kMostPathBytes) {
      return fail(Result::PathTooLong, type == S_IFDIR ? entry.relative + "/" : entry.relative,
                  ENAMETOOLONG);
    }
    if (entry.relative.size() > kMostCreatablePathBytes) {
      return fail(Result::PathTooLong, entry.relative, ENAMETOOLONG);
    }
    if (type == S_IFREG) totals_.fileBytes += static_cast<std::uint64_t>(entry.status.st_size);
    ++totals_.entries;
    totals_.nameBytes += entry.relative.size();
    if (!entryStored.empty()) stored_.emplace_back(entries_.size(), entryStored);
    entries_.push_back(std::move(entry));
    if (type != S_IFDIR) continue;

    const Entry& listed = entries_.back();
    int child = openat(fd, name.c_str(), kDirectoryFlags);
    if (child < 0) {
      int error = errno;
      return openFailedByChange(error) ? fail(Result::Changed, listed.relative, 0)
                                       : fail(Result::CannotList, listed.relative, error);
    }
    struct stat opened;
    if (fstat(child, &opened) != 0 || !sameObject(opened, listed.status)) {
      closeDescriptor(child);
      return fail(Result::Changed, listed.relative, 0);
    }
    std::string childRelative = listed.relative;
    auto result = listDirectory(child, childRelative, entryStored);
    if (result != Result::Ok) return result;
  }
  return Result::Ok;
}

ZipPacker::Result ZipPacker::write(const ZipCallbacks& callbacks, const ArchiveOutput& out) {
  if (root_ < 0) return fail(Result::CannotList, {}, EBADF);
  Utf8LocaleScope utf8;
  Result result;
  result =
      packing::write(root_, compression_, entries_, stored_, totals_, callbacks, out, failure_);
  // The listing is packed once; the folder is not held open while its caller removes it.
  closeDescriptor(root_);
  root_ = -1;
  return result;
}

ZipPacker::Result ZipPacker::write(const std::string& archivePath, const ZipCallbacks& callbacks) {
  if (root_ < 0) return fail(Result::CannotList, {}, EBADF);
  fs::FileWriter archive;
  if (!archive.open(archivePath)) {
    closeDescriptor(root_);
    root_ = -1;
    return fail(Result::CannotWrite, {}, errno);
  }
  Result result = write(callbacks, [&](std::string_view bytes) { return archive.write(bytes); });
  if (result == Result::Ok &&
      (!archive.sync() || !archive.close() || !fs::fsyncPath(fs::parentDirectory(archivePath)))) {
    result = fail(Result::CannotWrite, {}, errno);
  }
  // A half-written archive is ours to remove, anything that stood at that name before is not.
  if (result != Result::Ok) {
    archive.close();
    fs::removeFile(archivePath);
  }
  return result;
}

ZipPacker::Result ZipPacker::pack(const std::string& folder, const std::string& archivePath,
                                  const ZipCallbacks& callbacks, Failure* failure) {
  ZipPacker packer;
  Result result = packer.list(folder);
  if (result == Result::Ok) result = packer.write(archivePath, callbacks);
  if (failure) *failure = packer.failure();
  return result;
}

}  // namespace qelvarin
