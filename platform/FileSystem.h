#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvarin::fs {

bool exists(const std::string& path);  // anything at path, a dangling link included
bool isDirectory(const std::string& path);
std::string parentDirectory(const std::string& path);

// Renames without ever replacing an existing target (fails with EEXIST instead).
bool renameNoReplace(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// Removes a directory with everything in it, never following a symbolic link out of it.
bool removeTree(const std::string& path);
bool fsyncPath(const std::string& path);         // a file or a directory
bool syncFilesystemOf(const std::string& path);  // syncfs

// Whole-file helpers for small files (pictures, the icon).
bool readWholeFile(const std::string& path, std::string& bytes);
// Writes to a temporary name beside path, fsyncs it, then renames over path.
bool writeWholeFileAtomically(const std::string& path, std::string_view bytes);

// A file being written. Every write goes through the fault seam below.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // exclusive: fail when the file exists (O_EXCL); otherwise create or truncate.
  bool open(const std::string& path, bool exclusive);
  bool write(std::string_view bytes);
  bool sync();   // fsync the file
  bool close();  // close; false when the close reports an error
  bool isOpen() const { return fd_ >= 0; }

 private:
  // Hands finished stretches of a long file to the disk while the writer goes on, so that the
  // final fsync has little left to wait for and dirty pages stay bounded.
  void startWriteback();

  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
};

// Test-only fault seam: makes the project's own file operations fail as a full disk or a failing
// device would. Cleared by resetFaultsForTesting().
struct FaultPlan {
  std::int64_t failWritesAfterBytes =
      -1;  // total bytes that FileWriter::write accepts, then ENOSPC
  bool failRename = false;
  bool failFsync = false;
  bool failRemove = false;
};
void setFaultsForTesting(const FaultPlan& plan);
void resetFaultsForTesting();

}  // namespace qelvarin::fs
