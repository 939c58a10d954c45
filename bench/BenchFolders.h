// The folders the pipelines benchmark locks and unlocks, generated the same way on every run
// (fixed seeds), and a summary of a folder's tree to tell whether an unlock gave it back.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// A: eight files of random bytes, 1 GiB in all at scale 1.
void makeIncompressible(const std::string& folder, double scale);
// B: 20,000 text files of 4 KiB in directories of 200 at scale 1.
void makeManyTextFiles(const std::string& folder, double scale);
// C: 500 files, about 300 MiB at scale 1: photos and a video (random), documents and a database
// dump (text), 438 small text files, an empty directory and a symbolic link.
void makeMixed(const std::string& folder, double scale);
// D: one file of random bytes, 16 GiB at scale 1.
void makeBigFile(const std::string& folder, double scale);
// A million text files of 100 bytes at scale 1, in directories of 1,000.
void makeMillionFiles(const std::string& folder, double scale);

struct FolderSummary {
  std::uint64_t bytes = 0;    // regular files' sizes
  std::uint64_t files = 0;    // regular files
  std::uint64_t entries = 0;  // files, directories and links
  std::uint64_t hash = 0;     // of every entry's relative path, type and size, in sorted order
  bool operator==(const FolderSummary&) const = default;
};

// Summary of folder's tree without following links; a missing folder gives entries == 0.
FolderSummary summarize(const std::string& folder);

}  // namespace bench
