#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qelvarin {

// The container a start names, as the desktop passes it when a ".lcw" file is opened: exactly one
// argument naming an existing regular file whose name ends in ".lcw" (any case), made absolute
// against `workingDirectory`. Nothing for any other command line, which the program ignores.
std::optional<std::string> containerToOpen(const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory);

}  // namespace qelvarin
