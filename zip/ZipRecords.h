#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zip/Format.h"

namespace qelvarin::zip {

// What the records of Format.h mean: each is parsed here, and only here.

// Reads the extra fields of one header into `out`. False when the fields do not fill the area, one
// appears twice, or one gives the entry a second name (a Unicode path field, which some readers
// take and others do not).
bool parseExtras(std::string_view extra, Extras& out);

// The length of the record whose first 46 bytes stand at p.
std::size_t recordLength(const char* p);
// Parses the whole record at p (recordLength(p) bytes), signature included, and checks what every
// entry must be: on this disk, unencrypted, stored or deflated (stored: both sizes alike), named
// without a NUL. False when it is anything else.
bool parseRecord(const char* p, Record& record);

// The length of the header whose first 30 bytes stand at p.
std::size_t localLength(const char* p);
// Parses the whole header at p (localLength(p) bytes), signature included; `local.name` points
// into it. False when it is damaged.
bool parseLocal(const char* p, Local& local);
// Whether a local header agrees with its record: name, flags that change the reading, method, and
// the checksum and sizes (which may be zero when they follow the data).
bool agrees(const Local& local, const Record& record);

// A data descriptor: its signature, then the checksum and both sizes (8 bytes each after a header
// with a ZIP64 field). The signature is required: without it the end of the data cannot be found
// as the archive streams past.
std::size_t descriptorLength(bool zip64);
// Whether the descriptor at p (descriptorLength bytes) holds these values.
bool descriptorHolds(const char* p, bool zip64, std::uint32_t crc, std::uint64_t compressed,
                     std::uint64_t size);

// Reads the plain end record at p, which stands at endOffset and whose comment runs to the end of
// the file. False when it is damaged.
bool parseEnd(const char* p, std::uint64_t endOffset, Directory& directory);
// Whether the 20 bytes at p, right before the plain end record, are a ZIP64 locator: then the
// ZIP64 end record must stand right before it.
bool isLocator(const char* p);
// The ZIP64 end record and its locator (kEnd64Bytes + kLocatorBytes at p, right before the plain
// end record), over the values parseEnd took: those stand unless they hold the marker that sends
// readers here. False when they are damaged.
bool parseEnd64(const char* p, std::uint64_t end64Offset, Directory& directory);
// The last check: the records fill the directory exactly, right before the end records.
bool placed(const Directory& directory);

}  // namespace qelvarin::zip
