#pragma once

#include <string>

namespace qelvarin::cli {

// A path from the command line as the window's dialogs would return it: absolute, its directory
// resolved, its last component kept as given (a link stays a link, for the operation to judge),
// no trailing '/'. "." and ".." are resolved whole.
std::string absolutePath(const std::string& argument);

}  // namespace qelvarin::cli
