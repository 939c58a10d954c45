#include "archive/ArchiveSink.h"

#include <cerrno>

namespace qelvarin {

la_ssize_t writeToSink(struct archive* archive, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<ArchiveSink*>(data);
  std::string_view bytes(static_cast<const char*>(buffer), length);
  if (sink->capture) {
    sink->capture->append(bytes);
    return static_cast<la_ssize_t>(length);
  }
  sink->passed += length;
  if (!sink->writer->write(bytes)) {
    if (sink->error == 0) sink->error = errno ? errno : EIO;
    archive_set_error(archive, sink->error, "cannot write the archive");
    return -1;
  }
  if (sink->tap && *sink->tap) sink->toTap(bytes);
  return static_cast<la_ssize_t>(length);
}

}  // namespace qelvarin
