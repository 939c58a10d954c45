#pragma once

#include <string_view>

namespace qelvarin {

// The bytes of the association icon "13668.ico", for the core, which has no Qt resources.
std::string_view associationIconBytes();

// The PNG images of the ".lcw" type's icon, 16, 32 and 48 pixels square, made from the 24-bit
// images of "13668.ico".
std::string_view lcwIconPng16();
std::string_view lcwIconPng32();
std::string_view lcwIconPng48();

}  // namespace qelvarin
