/*
 * Checks a container without unpacking it: the calling thread unseals the archive and pushes its
 * bytes into a channel, while a second thread inspects them from there. Once both are done, the
 * reader's result, the digest and the inspector's result are judged in that order. An empty list
 * of outcomes means success, which inspectContainer() turns into true after telling any outcomes.
 */
#include "operations/ContainerInspection.h"

#include <thread>

#include "archive/ArchiveInspector.h"
#include "archive/ChunkChannel.h"
#include "archive/ZipExtractor.h"
#include "container/ContainerFile.h"
#include "operations/DeferredMessages.h"
#include "operations/OperationTexts.h"
#include "operations/OutcomeTexts.h"
#include "operations/ReaderOutcome.h"
#include "operations/ResponsiveThrottle.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"

namespace qelvarin {

Outcomes checkContainer(WindowPort& window, const std::string& container, std::string_view password,
                        const std::function<void(const CentralEntry&)>& onEntry,
                        ContainerSummary& summary) {
  using K = OutcomeKind;
  auto stopped = [&]() -> Outcomes {
    return {{.kind = K::InspectionStopped, .container = container}};
  };
  if (window.stopRequested()) return stopped();
  const auto space = fs::diskSpaceOf(fs::parentDirectory(container));
  // The inspector needs a block size even when the disk query fails or reports 0, so 4096 stands
  // in.
  const std::uint64_t blockSize = space && space->blockSize > 0 ? space->blockSize : 4096;

  ChunkChannel channel;
  ArchiveInspector::Outcome outcome;
  std::thread checker;
  bool stop = false;
  ResponsiveThrottle responsive(window);
  ContainerHooks hooks;
  hooks.onReadStep = [&](ContainerReadStep) { window.keepResponsive(); };
  hooks.onArchiveLength = [&](std::uint64_t length) { summary.archiveBytes = length; };
  hooks.onBytes = [&](std::uint64_t done, std::uint64_t total) {
    window.reportBytes(done, total);
    if (total > 0) window.setProgress(static_cast<int>(done * 100 / total));
    responsive();
  };
  // The archive is checked on a thread of its own as it is unsealed, from the first byte on.
  auto openDestination = [&]() -> ArchiveSink {
    // The inspector gets onEntry on this thread, so the callback must not rely on running on the
    // caller's.
    checker =
        std::thread([&] { outcome = ArchiveInspector::inspect(channel, blockSize, onEntry); });
    return [&](std::string_view bytes) {
      // Refusing the bytes is how a stop ends the read. The sink refuses for no other reason, so
      // WriteFailed is reported below as a stop.
      stop = window.stopRequested();
      if (stop) return false;
      channel.push(bytes);
      return true;
    };
  };
  std::function<bool()> digestMatches;
  // The reader fails with one message of its own; its outcome says it.
  DeferredMessages readerMessages;
  const auto read =
      readContainer(readerMessages, container, password, openDestination, hooks, &digestMatches);
  // Closed on failure too, before the join, so that the checker is not left waiting for more
  // bytes. Once joined, outcome can be read without a lock. The thread was not started if the
  // reader gave up before asking for the destination.
  channel.close();
  if (checker.joinable()) checker.join();
  // The same order of verdicts as an unlock: the container's own checks, its digest, then what
  // the archive holds.
  if (read == ContainerReadResult::WriteFailed) return stopped();
  if (read != ContainerReadResult::Ok) {
    // The fallback keeps the list from being empty, which would pass for success.
    return {readerOutcome(read).value_or(Outcome{.kind = K::CannotOpenContainer})};
  }
  if (!digestMatches()) return {{.kind = K::Tampered}};
  switch (outcome.result) {
    case ZipExtractor::Result::Ok:
      break;
    case ZipExtractor::Result::UnsafeEntry:
    case ZipExtractor::Result::Oversized:
      return {{.kind = K::UnpackUnsafe}};
    default:
      return {{.kind = K::UnpackDamaged}};
  }
  summary.entries = outcome.entries;
  summary.bytes = outcome.bytes;
  // The archive and its unpacked content are counted together: 1000 archive bytes and 8192 on disk
  // need 9192.
  summary.roomNeeded = summary.archiveBytes + outcome.diskBytes;
  // Left as the caller set it when the disk query failed.
  if (space) summary.roomAvailable = space->available;
  window.setProgress(100);
  return {};
}

bool inspectContainer(WindowPort& window, const std::string& container, std::string_view password,
                      const std::function<void(const CentralEntry&)>& onEntry,
                      ContainerSummary& summary) {
  const Outcomes outcomes = checkContainer(window, container, password, onEntry, summary);
  OutcomeTexts::tell(outcomes, window);
  return outcomes.empty();
}

}  // namespace qelvarin
