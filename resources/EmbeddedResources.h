#pragma once

#include <string_view>

namespace qelvarin {

// The bytes of the association icon "13668.ico", for the core, which has no Qt resources.
std::string_view associationIconBytes();

}  // namespace qelvarin
