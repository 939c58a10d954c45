#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvarin::fs {

// Reads and writes that the system may cut short (a signal, a pipe, a file system's own limit)
// are repeated until the whole range is done; everything that reads or writes a range of a file
// goes through these.

// Reads exactly `size` bytes at `offset`. False with errno set when they cannot all be read: a
// file that ends sooner gives EIO.
bool preadFully(int fd, void* data, std::size_t size, std::uint64_t offset);
// Writes exactly `size` bytes at `offset`. False with errno set when they cannot all be written.
bool pwriteFully(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Reads from the file's position until `size` bytes are in or the file ends; `got` tells how many
// came. False with errno set on a read error.
bool readUpTo(int fd, void* data, std::size_t size, std::size_t& got);

}  // namespace qelvarin::fs
