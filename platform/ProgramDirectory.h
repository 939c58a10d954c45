#pragma once

#include <string>

namespace qelvarin {

// Where the program keeps its data files (list database, picture, association icon): beside the
// executable when that directory can be written, else the user's data directory
// ($XDG_DATA_HOME/Qelvarin, by default ~/.local/share/Qelvarin), which is then created. The window
// and the command line both ask here, so that they share one list.
std::string chooseProgramDirectory(const std::string& executableDirectory);

// The directory of the running executable, as the kernel names it; empty when unknown.
std::string runningExecutableDirectory();

}  // namespace qelvarin
