#include "platform/PagesBehind.h"

#include <fcntl.h>

namespace qelvarin::fs {

void PagesBehind::readTo(off_t at, bool last) {
  if (dropped_ < 0 || at <= dropped_ || (at - dropped_ < kStretch && !last)) return;
  posix_fadvise(fd_, dropped_, at - dropped_, POSIX_FADV_DONTNEED);
  dropped_ = at;
}

}  // namespace qelvarin::fs
