#include "cli/CliApplication.h"

int main(int argc, char** argv) {
  return qelvarin::cli::runCommandLine(argc, argv);
}
