#pragma once

#include <cstdint>
#include <string>

namespace qelvarin::fs {

// Whether a final symbolic link may be followed to the file.
enum class Links { Follow, Refuse };

// Opens a file for reading only if it is a regular file. Opening never blocks: a FIFO or a device
// planted at the path is opened non-blocking, seen with fstat and closed again, so a hostile path
// cannot hang the caller. Returns a close-on-exec descriptor with ordinary (blocking) reads, or -1
// with errno set: ELOOP for a link that was refused, EISDIR for a directory, EINVAL for any other
// file that is not regular.
int openRegularFile(const std::string& path, Links links = Links::Follow);

// The same check alone: true when the path names a regular file that can be opened for reading.
bool isReadableRegularFile(const std::string& path, Links links = Links::Follow);

// Reads from fd to its end, but never more than limit + 1 bytes, so that a file that grows
// without end is never held whole: bytes.size() > limit tells that there was more. False on a
// read error.
bool readAtMost(int fd, std::uint64_t limit, std::string& bytes);

}  // namespace qelvarin::fs
