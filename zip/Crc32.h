#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvarin {

// The CRC-32 that ZIP files carry (the reflected polynomial 0xEDB88320), computed as data passes.
// Where the processor multiplies without carries (PCLMULQDQ) it folds 64 bytes a step, several
// times faster than a table; elsewhere eight tables take eight bytes a step.
class Crc32 {
 public:
  void update(const void* data, std::size_t size);
  std::uint32_t value() const { return ~state_; }

  // The table-driven way alone, whatever the processor: for checking the fast one against.
  static std::uint32_t ofTablesOnly(const void* data, std::size_t size);

 private:
  std::uint32_t state_ = 0xFFFFFFFF;
};

}  // namespace qelvarin
