/*
 * Calls the time zone setup before the application, whose result becomes the exit code.
 */
#include "platform/TimeZone.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
  qelvarin::useSystemTimeZoneOnce();
  return qelvarin::runApplication(argc, argv);
}
