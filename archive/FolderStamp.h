#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zip/DirectoryReader.h"

namespace qelvarin {

// The folder's own mode and modification time, which no entry of its archive holds (the entries
// are named relative to the folder). They travel as the archive comment, which other ZIP tools
// show at most and never apply, and come back once the folder stands under its name again.
struct FolderStamp {
  unsigned mode = 0;  // permission bits as they were on the folder
  std::int64_t seconds = 0;
  long nanoseconds = 0;

  // The last bytes of an archive that stamps the folder of this status: its writer ends the end
  // record with an empty comment, whose length (the last two bytes) these replace, the comment
  // after them.
  static std::string endOfArchive(const struct stat& folder);
  // The stamp at the end of a ZIP file, or nothing (older archives, another comment, damage).
  static std::optional<FolderStamp> read(const std::string& zipPath);
  static std::optional<FolderStamp> read(int zipFd);
  // The same for an archive of `size` bytes that `readAt` gives back wherever it is kept.
  static std::optional<FolderStamp> read(const zip::ReadAt& readAt, std::uint64_t size);
  // Gives the folder open as folderFd (named folder for the steps) the stamped mode (as
  // folderMode makes it) and modification time; without a stamp, the mode a new folder gets.
  // `closeToOthers` takes the group and other bits away (the folder lost an ACL that kept others
  // out). The change is made durable.
  static bool apply(int folderFd, const std::string& folder,
                    const std::optional<FolderStamp>& stamp, bool closeToOthers = false);

  static std::string comment(const FolderStamp& stamp);
  // Only a comment exactly as comment() writes it, whose mode leaves the owner read, write and
  // search on the folder, is a stamp; anything else is none.
  static std::optional<FolderStamp> parse(const std::string& comment);
};

// The mode the folder is given on restore: its permission bits with setgid and sticky (never
// setuid), as they were; the umask takes nothing.
inline mode_t folderMode(unsigned stampedMode) {
  return static_cast<mode_t>(stampedMode & 03777);
}
// The process umask, read without changing it.
mode_t processUmask();

}  // namespace qelvarin
