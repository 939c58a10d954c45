/*
 * Passes archive bytes to an output while holding back the last kHeld, which finish() drops in
 * favour of its tail; the libarchive callback feeds either this sink or, while one is set, a
 * rewriter.
 */
#include "archive/ArchiveSink.h"

#include <cerrno>

namespace qelvarin {

bool ArchiveSink::send(std::string_view bytes) {
  if (bytes.size() >= kHeld) {
    if (!held.empty() && !(*out)(held)) return false;
    held.assign(bytes.substr(bytes.size() - kHeld));
    return (*out)(bytes.substr(0, bytes.size() - kHeld));
  }
  // With "ab" held, a one-byte piece "c" sends "a" and keeps "bc".
  held.append(bytes);
  if (held.size() > kHeld) {
    if (!(*out)(std::string_view(held).substr(0, held.size() - kHeld))) return false;
    held.erase(0, held.size() - kHeld);
  }
  return true;
}

bool ArchiveSink::finish(std::string_view tail) {
  if (held.size() != kHeld) return false;
  held.clear();
  return (*out)(tail);
}

la_ssize_t writeToSink(struct archive* archive, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<ArchiveSink*>(data);
  std::string_view bytes(static_cast<const char*>(buffer), length);
  sink->passed += length;
  // Cleared so that a stale errno from an earlier call is not taken for this failure's cause.
  errno = 0;
  if (sink->rewriter ? !sink->rewriter->add(bytes) : !sink->send(bytes)) {
    // A directory not laid out as the rewrite expects is no archive to send on.
    const bool layout = sink->rewriter != nullptr && !sink->rewriter->outputFailed();
    if (sink->error == 0) sink->error = layout ? EPROTO : errno ? errno : EIO;
    archive_set_error(archive, sink->error, "cannot write the archive");
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

}  // namespace qelvarin
