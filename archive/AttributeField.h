#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/EntryAttributes.h"
#include "zip/Format.h"

namespace qelvarin {

// The ZIP extra field that carries an entry's attributes (and, on the first entry, those of the
// folder itself) in the central directory; other ZIP tools skip a field they do not know. Layout
// (docs/FORMAT.md): header id 0x7651 ("Qv"), data size (u16), then a version byte (1) and items,
// each a target byte (0: this entry, 1: the folder itself), the name's length (u8) and name, the
// value's length (u16) and value.
class AttributeField {
 public:
  static constexpr std::uint16_t kHeaderId = zip::kAttributeFieldId;
  static constexpr std::uint8_t kVersion = 1;
  // The field's data never exceeds this, so that it fits beside libarchive's own extras in the
  // 64 KiB an entry's extra fields may take.
  static constexpr std::size_t kLargestData = 60 * 1024;

  struct Decoded {
    AttributeList entry;
    AttributeList folder;
  };

  // The whole field (header and data) for these attributes; empty when there are none. Attributes
  // that would not fit are left out and counted in `left`.
  static std::string encode(const AttributeList& entry, const AttributeList& folder,
                            std::size_t* left = nullptr);
  // Reads a field's data. Items whose name is not carried are skipped; a field that is truncated,
  // of another version or holds an unknown target is ignored whole (false).
  static bool decode(std::string_view data, Decoded& out);
  // The data of this field among an entry's extra fields, or nothing.
  static bool find(std::string_view extra, std::string_view& data);
};

}  // namespace qelvarin
