#pragma once

#include <string>

namespace qelvarin {

// An install for all users puts this file beside the executables. Such a directory belongs to the
// system's package manager, not to whoever runs the program, root included.
inline constexpr const char* kSystemWideMarker = "installed-for-all-users";

// Where the program keeps its data files (list database, picture, association icon): beside the
// executable when that directory can be written and is no install for all users (it holds no
// kSystemWideMarker), else the user's data directory ($XDG_DATA_HOME/Qelvarin, by default
// ~/.local/share/Qelvarin), which is then created. The window and the command line both ask here,
// so that they share one list.
std::string chooseProgramDirectory(const std::string& executableDirectory);

// The directory of the running executable, as the kernel names it; empty when unknown.
std::string runningExecutableDirectory();

}  // namespace qelvarin
