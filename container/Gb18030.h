#pragma once

#include <string>
#include <string_view>

namespace qelvarin {

// The GB18030 bytes of a UTF-8 text (ASCII one byte, a Chinese character two).
std::string toGb18030(std::string_view utf8);

// Drops the last n GB18030 bytes of a UTF-8 text, walking back over whole characters, never
// splitting one: a character that straddles the cut is dropped whole.
std::string dropLastGbkBytes(std::string_view utf8, std::size_t n);

// Length in GB18030 bytes.
std::size_t gbkLength(std::string_view utf8);

}  // namespace qelvarin
