#pragma once

#include <string>

namespace qelvarin {

inline constexpr unsigned kAttrReadOnly = 0x01;
inline constexpr unsigned kAttrHidden = 0x02;
inline constexpr unsigned kAttrSystem = 0x04;
inline constexpr unsigned kAttrArchive = 0x20;

// Sets all attributes at once. Read-only maps to the write permission bits (cleared for 0x21, given
// back to the owner for 0x20); hidden, system and archive have no effect here.
bool setFileAttributes(const std::string& path, unsigned attributes);
// kAttrReadOnly when nobody may write the file, plus kAttrArchive; 0 when nothing is at path.
unsigned fileAttributes(const std::string& path);

}  // namespace qelvarin
