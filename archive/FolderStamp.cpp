#include "archive/FolderStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/PositionedIo.h"
#include "zip/DirectoryReader.h"
#include "zip/Format.h"
#include "zip/LittleEndian.h"

namespace qelvarin {

namespace {

constexpr char kPrefix[] = "qelvarin-folder ";
constexpr std::size_t kLongestComment = 120;

}  // namespace

std::string FolderStamp::comment(const FolderStamp& stamp) {
  char text[kLongestComment];
  std::snprintf(text, sizeof text, "%smode=%04o mtime=%" PRId64 ".%09ld", kPrefix,
                stamp.mode & 07777, stamp.seconds, stamp.nanoseconds);
  return text;
}

std::optional<FolderStamp> FolderStamp::parse(const std::string& comment) {
  // Exactly as comment() writes it: the keywords, one space between the fields, four octal digits,
  // whole seconds (a minus sign before times earlier than 1970) and nine digits of nanoseconds.
  std::string_view text = comment;
  auto take = [&](std::string_view expected) {
    if (text.substr(0, expected.size()) != expected) return false;
    text.remove_prefix(expected.size());
    return true;
  };
  auto digits = [&](std::size_t least, std::size_t most, unsigned base, std::uint64_t& value) {
    std::size_t count = 0;
    value = 0;
    while (count < text.size() && count < most && text[count] >= '0' &&
           text[count] < static_cast<char>('0' + base)) {
      value = value * base + static_cast<std::uint64_t>(text[count] - '0');
      ++count;
    }
    if (count < least) return false;
    text.remove_prefix(count);
    return true;
  };
  std::uint64_t mode = 0, seconds = 0, nanoseconds = 0;
  if (!take(kPrefix) || !take("mode=") || !digits(4, 4, 8, mode) || !take(" mtime=")) return {};
  const bool negative = take("-");
  // Eighteen digits always fit; a time beyond them is no time a file system keeps.
  if (!digits(1, 18, 10, seconds) || !take(".") || !digits(9, 9, 10, nanoseconds) ||
      !text.empty()) {
    return {};
  }
  // The owner keeps the folder: a stamp that would shut them out is no stamp of ours.
  if ((mode & 0700) != 0700) return {};
  const auto signedSeconds = static_cast<std::int64_t>(seconds);
  return FolderStamp{static_cast<unsigned>(mode), negative ? -signedSeconds : signedSeconds,
                     static_cast<long>(nanoseconds)};
}

std::string FolderStamp::endOfArchive(const struct stat& folder) {
  const std::string text = comment(FolderStamp{static_cast<unsigned>(folder.st_mode & 07777),
                                               static_cast<std::int64_t>(folder.st_mtim.tv_sec),
                                               folder.st_mtim.tv_nsec});
  // The comment length is the last field of the end record.
  std::string tail;
  appendLe(tail, text.size(), 2);
  tail += text;
  return tail;
}

std::optional<FolderStamp> FolderStamp::read(const std::string& zipPath) {
  int fd = open(zipPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  auto stamp = read(fd);
  close(fd);
  return stamp;
}

std::optional<FolderStamp> FolderStamp::read(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const zip::ReadAt readAt = [fd](std::uint64_t offset, char* data, std::size_t length) {
    return fs::preadFully(fd, data, length, offset);
  };
  return read(readAt, size);
}

std::optional<FolderStamp> FolderStamp::read(const zip::ReadAt& readAt, std::uint64_t size) {
  // The comment of the end record that every reader of the archive finds.
  zip::Window window(readAt, size);
  zip::Directory directory;
  if (zip::findDirectory(window, size, directory) != zip::ReadResult::Ok) return {};
  const std::uint64_t length = size - directory.comment;
  if (length > kLongestComment) return {};
  const char* comment = window.at(directory.comment, static_cast<std::size_t>(length));
  if (comment == nullptr) return {};
  return parse(std::string(comment, static_cast<std::size_t>(length)));
}

bool FolderStamp::apply(int fd, const std::string& folder, const std::optional<FolderStamp>& stamp,
                        bool closeToOthers) {
  fs::crashPoint("chmod", folder);
  mode_t mode = stamp ? folderMode(stamp->mode) : 0777 & ~processUmask();
  if (closeToOthers) mode &= ~static_cast<mode_t>(077);
  bool ok = fchmod(fd, mode) == 0;
  if (stamp) {
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(stamp->seconds), stamp->nanoseconds}};
    ok = futimens(fd, times) == 0 && ok;
  }
  ok = fsync(fd) == 0 && ok;
  fs::crashPoint("chmod", folder);
  return ok;
}

mode_t processUmask() {
  // The kernel shows the umask of the process; changing it to read it would race with any other
  // thread creating a file.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned mask = 0;
    if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask & 0777);
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace qelvarin
