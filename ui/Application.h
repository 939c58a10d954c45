#pragma once

namespace qelvarin {

// Creates the main window, runs the message loop and returns the exit code.
int runApplication(int argc, char** argv);

}  // namespace qelvarin
