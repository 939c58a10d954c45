#pragma once

#include <cstdint>
#include <string>

namespace qelvarin::fs {

// How files are known to be on the disk of a file system. syncfs reaches the disk only where the
// file system itself implements it; FUSE (ntfs-3g, sshfs, gocryptfs), network and unknown file
// systems never get it from the kernel, and there every file and directory takes its own fsync.
enum class SyncMethod { WholeFileSystem, EachFile };

// For a file system of this statfs f_type.
SyncMethod syncMethodFor(std::uint64_t fileSystemType);
// For the file system that holds the file or directory open as fd; EachFile when unknown.
SyncMethod syncMethodOf(int fd);

// Makes everything in the tree of the directory open as dirFd (named path for the steps) durable,
// the directory itself included, by the method its file system needs. Links are never followed.
bool makeTreeDurable(int dirFd, const std::string& path);
// fsyncs every regular file and directory below dirFd, then dirFd itself.
bool syncEachInTree(int dirFd, const std::string& path);

// Test-only: every file system is treated as one that needs EachFile.
void setEachFileSyncForTesting(bool eachFile);

}  // namespace qelvarin::fs
