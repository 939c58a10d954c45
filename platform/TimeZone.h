#pragma once

namespace qelvarin {

// Makes the C library take the system's time zone once instead of checking /etc/localtime again
// on every conversion, which it does while TZ is unset: a ZIP entry's date is converted at least
// twice when packing and unpacking, so a folder of many files paid for thousands of file status
// calls. The zone is the same one ("the system's"); a TZ the user set is left as it is. Called
// first thing in main, before any thread starts.
void useSystemTimeZoneOnce();

}  // namespace qelvarin
