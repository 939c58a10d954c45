#include "platform/TimeZone.h"

#include <cstdlib>
#include <ctime>

namespace qelvarin {

void useSystemTimeZoneOnce() {
  // A leading colon names the zone file; glibc then reads it once and keeps it.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

}  // namespace qelvarin
