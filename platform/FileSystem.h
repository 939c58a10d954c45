#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qelvarin::fs {

bool exists(const std::string& path);  // anything at path, a dangling link included
bool isDirectory(const std::string& path);
std::string parentDirectory(const std::string& path);
std::string baseName(const std::string& path);  // the last component, without trailing slashes

// Opens a directory to work in by descriptor (O_DIRECTORY, following the user's own links on the
// way); -1 with errno on failure.
int openDirectory(const std::string& path);

// Renames without ever replacing an existing target (fails with EEXIST instead).
bool renameNoReplace(const std::string& from, const std::string& to);
// Gives the finished file at `from` the name `to` as well, never replacing what stands there
// (fails with EEXIST instead, `from` left as it was), then removes the name `from`: a hard link,
// which no file system makes over an existing name. Where the file system has no hard links (FAT,
// exFAT), renameNoReplace. A name `from` that cannot be removed is left over, which costs only its
// space.
bool linkNoReplace(const std::string& from, const std::string& to);
// The same for names inside directories open as fromDir and toDir; `shownAs` names the change for
// the steps. True only when the rename happened.
bool renameNoReplaceAt(int fromDir, const std::string& fromName, int toDir,
                       const std::string& toName, const std::string& shownAs);
// Renames from over to, replacing whatever file stands at to in one step (rename(2)); for a
// finished file that takes the place of the one it replaces.
bool renameReplacing(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// Everything the program makes is made under a fresh name (never truncating, replacing or following
// what stands there) and owner-only while it holds plaintext or is incomplete: files 0600,
// directories 0700. A finished file or directory gets its final mode from its maker.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateDirectoryMode = 0700;

// mkdir of a fresh name; fails when anything stands at path already. The mode is limited to the
// owner's bits: a directory is private until its maker has filled it.
bool makeDirectory(const std::string& path, unsigned mode = kPrivateDirectoryMode);
// Makes path and every missing directory above it, each private; true when path is a directory
// afterwards. Directories that exist are taken as they are (through the user's own links too).
bool makeDirectories(const std::string& path);
// Removes a directory with everything in it, never following a symbolic link out of it.
bool removeTree(const std::string& path);
// Removes the entry `name` of the directory open as dirFd (a directory when `directory`), through
// that descriptor; `path` names it for the step hooks. With `stillSo`, asked at the last moment
// before the removal: false leaves the entry (EBUSY).
bool removeAt(int dirFd, const std::string& name, bool directory, const std::string& path,
              const std::function<bool()>& stillSo = {});
// Removes everything inside the directory open as dirFd (named path for the steps), never following
// a link; the directory itself and the descriptor stay.
bool removeTreeContent(int dirFd, const std::string& path);
bool fsyncPath(const std::string& path);  // a file or a directory
bool fsyncDescriptor(int fd, const std::string& path);
bool syncFilesystemOf(const std::string& path);  // syncfs
bool syncFilesystemOf(int fd, const std::string& path);

// Whole-file helpers for small files (pictures, the icon).
bool readWholeFile(const std::string& path, std::string& bytes);
// Writes to a fresh private temporary name beside path, fsyncs it, gives it `mode`, then renames it
// over path: the program's own small files (pictures, the icon, the association), which it
// replaces as a whole.
bool writeWholeFileAtomically(const std::string& path, std::string_view bytes,
                              unsigned mode = kPrivateFileMode);

// A file being written. Every write goes through the fault seam below.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Creates a new private (0600) file; fails with EEXIST when anything stands at path, a link
  // included, which is never followed.
  bool open(const std::string& path);
  // Creates a private file without a name in directory, open for reading back too: no one else can
  // open it by a name, and it vanishes when closed or when the process dies. Where the file system
  // cannot make one, a fresh hidden name is made and removed at once. Its pages are never pushed to
  // disk early: a working copy that is dropped before it is written back costs no disk time.
  bool openUnnamed(const std::string& directory);
  bool write(std::string_view bytes);
  bool setMode(unsigned mode);  // the mode of the finished file
  // Writes at offset, over what was written there or beyond the end, without moving the position
  // of write(); counts towards the fault seam like write().
  bool writeAt(std::uint64_t offset, std::string_view bytes);
  std::uint64_t size() const { return written_; }  // the end of what was written so far
  bool sync();                                     // fsync the file
  bool close();                                    // close; false when the close reports an error
  // Closes a file made by openUnnamed: nothing on disk changes, so no step is passed. Dropping a
  // large working copy frees its pages, which takes a moment: callers may do it on a thread.
  void discard();
  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

 private:
  // Hands finished stretches of a long file to the disk while the writer goes on, so that the
  // final fsync has little left to wait for and dirty pages stay bounded.
  void startWriteback();

  int fd_ = -1;
  std::string path_;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  bool earlyWriteback_ = true;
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

// Test-only crash points. Every change the project makes to the file system (creating a file for
// writing, fsync, close of a written file, rename, removing a file or each entry of a tree, making
// a directory, changing attributes, and each entry an extraction writes) passes one numbered step
// just before it and one just after it. A test can stop the process at any of them to prove that
// nothing is lost at that moment, or change the file system there (fill it, make it read-only).
using StepHook =
    std::function<void(std::int64_t step, std::string_view action, const std::string& path)>;
void setStepHookForTesting(StepHook hook);
// At step n (from 1, counted from this call) the process kills itself with SIGKILL, as a crash or
// a power cut of the program would.
void setCrashAtStepForTesting(std::int64_t step);
std::int64_t stepCountForTesting();  // steps passed since the last set/reset
void resetStepsForTesting();         // no hook, count from zero
// Marks a step for a change made outside this file (a library writing to disk).
void crashPoint(std::string_view action, const std::string& path);

// One step before and one after a change: the change is either fully there or not at all at a
// crash point, and a test sees both sides of it.
template <typename Change>
auto stepped(std::string_view action, const std::string& path, Change change) {
  crashPoint(action, path);
  auto result = change();
  // A test's hook may do anything here: the caller still reads the change's own errno.
  int saved = errno;
  crashPoint(action, path);
  errno = saved;
  return result;
}

}  // namespace qelvarin::fs
