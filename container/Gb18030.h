#pragma once

#include <string>
#include <string_view>

#include "container/SecretString.h"

namespace qelvarin {

// The GB18030 bytes of a UTF-8 text (ASCII one byte, a Chinese character two), from the table the
// program carries: the same bytes on every system. Bytes that are not well-formed UTF-8, and the
// few characters the table has no code for, pass through unchanged.
std::string toGb18030(std::string_view utf8);
// The same for a password: the bytes go straight into wiped memory.
void appendGb18030(std::string_view utf8, SecretString& out);

// The UTF-8 text of GB18030 bytes, from the same table; false when the bytes are not all characters
// the table knows (`utf8` is then unchanged).
bool fromGb18030(std::string_view gb, std::string& utf8);

// Drops the last n GB18030 bytes of a UTF-8 text, walking back over whole characters, never
// splitting one: a character that straddles the cut is dropped whole.
std::string dropLastGbkBytes(std::string_view utf8, std::size_t n);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isWellFormedUtf8(std::string_view utf8);

// Length in GB18030 bytes.
std::size_t gbkLength(std::string_view utf8);

}  // namespace qelvarin
