#pragma once

#include <cstdint>
#include <string>

#include "pipelines/Crc32.h"

namespace qelvarin::test {

inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The fields that a local header and a central record of a stored entry share; each may lie.
struct ZipFields {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t size = 0;
  std::uint16_t flags = 0x0800;  // UTF-8 name
  std::uint16_t method = 0;      // stored
};

// The true fields of a stored file.
inline ZipFields storedFields(const std::string& name, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  return {name, Crc32::ofTablesOnly(data.data(), data.size()), size, size};
}

inline std::string localHeader(const ZipFields& f) {
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 20);  // version needed
  put16(out, f.flags);
  put16(out, f.method);
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, f.crc);
  put32(out, f.compressedSize);
  put32(out, f.size);
  put16(out, static_cast<std::uint32_t>(f.name.size()));
  put16(out, 0);  // extra
  return out + f.name;
}

inline std::string centralRecord(const ZipFields& f, std::uint32_t headerOffset) {
  std::string out;
  put32(out, 0x02014b50);
  put16(out, 3 << 8 | 20);  // made by Unix
  put16(out, 20);
  put16(out, f.flags);
  put16(out, f.method);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, f.crc);
  put32(out, f.compressedSize);
  put32(out, f.size);
  put16(out, static_cast<std::uint32_t>(f.name.size()));
  put16(out, 0);               // extra
  put16(out, 0);               // comment
  put16(out, 0);               // disk
  put16(out, 0);               // internal attributes
  put32(out, 0100644u << 16);  // a regular file, rw-r--r--
  put32(out, headerOffset);
  return out + f.name;
}

// A hand-made ZIP file: local headers, data and any other bytes in the order added, then a
// central directory of the records listed, then the end record.
class CraftedZip {
 public:
  // Appends a local header and its data; returns the header's offset.
  std::uint32_t add(const ZipFields& fields, const std::string& data) {
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_ += localHeader(fields) + data;
    return at;
  }
  void addRaw(const std::string& raw) { bytes_ += raw; }
  void list(const ZipFields& fields, std::uint32_t headerOffset) {
    central_ += centralRecord(fields, headerOffset);
    ++count_;
  }
  std::string finish() const {
    std::string out = bytes_ + central_;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count_);
    put16(out, count_);
    put32(out, static_cast<std::uint32_t>(central_.size()));
    put32(out, static_cast<std::uint32_t>(bytes_.size()));
    put16(out, 0);  // comment
    return out;
  }

 private:
  std::string bytes_;
  std::string central_;
  std::uint32_t count_ = 0;
};

}  // namespace qelvarin::test
