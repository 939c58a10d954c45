/*
 * Sets the time zone before the command line runs.
 */
#include "cli/CliApplication.h"
#include "platform/TimeZone.h"

int main(int argc, char** argv) {
  qelvarin::useSystemTimeZoneOnce();
  return qelvarin::cli::runCommandLine(argc, argv);
}
