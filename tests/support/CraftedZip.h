#pragma once

#include <cstdint>
#include <string>

#include "zip/Crc32.h"

namespace qelvarin::test {

inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
inline void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The fields that a local header and a central record of a stored entry share; each may lie.
struct ZipFields {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t size = 0;
  std::uint16_t flags = 0x0800;  // UTF-8 name
  std::uint16_t method = 0;      // stored
  std::string localExtra;
  std::string centralExtra;
  std::uint32_t attributes = 0100644u << 16;  // a regular file, rw-r--r--
};

// One extra field.
inline std::string extraField(std::uint16_t id, const std::string& data) {
  std::string out;
  put16(out, id);
  put16(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

// The true fields of a stored file.
inline ZipFields storedFields(const std::string& name, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  ZipFields fields;
  fields.name = name;
  fields.crc = Crc32::ofTablesOnly(data.data(), data.size());
  fields.compressedSize = fields.size = size;
  return fields;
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
  put16(out, static_cast<std::uint32_t>(f.localExtra.size()));
  return out + f.name + f.localExtra;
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
  put16(out, static_cast<std::uint32_t>(f.centralExtra.size()));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, f.attributes);
  put32(out, headerOffset);
  return out + f.name + f.centralExtra;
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
  // With `zip64`, the directory's place and size stand in ZIP64 end records, and the end record
  // holds the markers that send readers there.
  std::string finish(bool zip64 = false, const std::string& comment = "") const {
    std::string out = bytes_ + central_;
    const auto size = static_cast<std::uint32_t>(central_.size());
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    if (zip64) {
      const auto end64 = static_cast<std::uint32_t>(out.size());
      put32(out, 0x06064b50);
      put64(out, 44);  // what follows this field
      put16(out, 45);  // made by
      put16(out, 45);  // needed
      put32(out, 0);   // disk
      put32(out, 0);   // the directory's disk
      put64(out, count_);
      put64(out, count_);
      put64(out, size);
      put64(out, offset);
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, end64);
      put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : count_);
    put16(out, zip64 ? 0xFFFF : count_);
    put32(out, zip64 ? 0xFFFFFFFF : size);
    put32(out, zip64 ? 0xFFFFFFFF : offset);
    put16(out, static_cast<std::uint32_t>(comment.size()));
    return out + comment;
  }

 private:
  std::string bytes_;
  std::string central_;
  std::uint32_t count_ = 0;
};

}  // namespace qelvarin::test
