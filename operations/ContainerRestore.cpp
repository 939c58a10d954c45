#include "operations/ContainerRestore.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "archive/ArchiveListing.h"
#include "archive/EntryAttributes.h"
#include "archive/FolderStamp.h"
#include "archive/FreshName.h"
#include "archive/ZipExtractor.h"
#include "archive/ZipStager.h"
#include "container/BackgroundSink.h"
#include "container/ContainerFile.h"
#include "operations/AclGrantNotice.h"
#include "operations/DeferredMessages.h"
#include "operations/OperationTexts.h"
#include "operations/ReaderOutcome.h"
#include "operations/ResponsiveThrottle.h"
#include "operations/UnsealRoom.h"
#include "platform/DiskSpace.h"
#include "platform/Durability.h"
#include "platform/FileSystem.h"
#include "platform/GuardedRemoval.h"
#include "platform/OwnedDescriptor.h"

namespace qelvarin {

namespace {

// The directory of staged files inside the folder being restored, until every file has its name.
constexpr char kStagingName[] = ".qelvarin-staged";
// What the unsealing may run ahead of the disk: batches of unsealed bytes not written yet.
constexpr std::size_t kWrittenBatch = 1 << 20;
constexpr std::size_t kMostWaitingBatches = 32;

}  // namespace

std::string ContainerRestore::workDirectory(const std::string& container) const {
  return place_.directory.empty() ? fs::parentDirectory(container) : place_.directory;
}

bool ContainerRestore::unseal(const std::string& container, std::string_view password,
                              fs::FileWriter& archive, std::function<bool()>& digestMatches,
                              std::unique_ptr<ZipStager>& stager) {
  WindowPort& window = context_.window;
  bool chosenFile = order_ == BarOrder::ChosenFile;
  ResponsiveThrottle responsive(window);
  int shown = UnlockBar::kStart;
  ContainerHooks hooks;
  hooks.onReadStep = [&](ContainerReadStep step) {
    switch (step) {
      case ContainerReadStep::Opened:
        if (!chosenFile) window.setProgress(20);
        break;
      case ContainerReadStep::MagicRead:
        window.setProgress(30);
        break;
      case ContainerReadStep::PasswordDigestRead:
        window.setProgress(40);
        break;
      case ContainerReadStep::PasswordChecked:
        if (!chosenFile) window.setProgress(50);
        break;
      case ContainerReadStep::ArchiveNext:
        if (chosenFile) window.setProgress(50);
        break;
    }
    window.keepResponsive();
  };
  hooks.onOpenedStatus = [&](const struct stat& status) { unsealed_ = status; };
  // The stager's bytes are written on a thread of its own: the bar shows what it has written.
  std::atomic<std::uint64_t> written = 0;
  hooks.onBytes = [&](std::uint64_t done, std::uint64_t total) {
    if (stager) done = written.load(std::memory_order_relaxed);
    window.reportBytes(done, total);
    if (stager) {
      const int position =
          bar_.unsealing(done, total, stager->stagedBytes(), stager->entriesSeen());
      if (position != shown) window.setProgress(shown = position);
    }
    responsive();
  };

  // The container is only read: a failed unlock leaves it exactly as it was, read-only included,
  // and deleting it after a successful one needs no write permission on it.
  if (chosenFile) window.setProgress(20);
  // The unsealed archive is plain data: it has no name, so nobody else can open it and a crash
  // leaves nothing of it, and it is dropped before its pages ever need to reach the disk.
  // The large files' data goes straight into files of their own beside it, so that unpacking has
  // little left to do once the last byte is authentic.
  // A stop ends the unsealing at the next chunk; what was unsealed has no name and goes with it.
  bool stopped = false;
  // An archive that does not fit is not written at all: it is only read, to name the room.
  UnsealRoom room(workDirectory(container));
  hooks.onArchiveLength = [&](std::uint64_t length) { room.archiveLength(length); };
  std::optional<Outcome> notMade;
  // The folder's directory is made with the first byte that is written, once the archive is
  // known to fit: a refusal for room makes nothing.
  // The stager writes on a thread of its own, a few MiB behind the reader: the digest, which is
  // what the unsealing waits for, goes on while the disk takes its time over a write.
  std::unique_ptr<BackgroundSink> writing;
  auto begin = [&] {
    if (stager) return true;
    if (!makeTarget(container, notMade)) return false;
    stager = std::make_unique<ZipStager>(archive, staging_.get());
    // What staging inflates takes room of its own: never so much that unpacking would find none.
    stager->limitRoom(room.roomBeside());
    writing = std::make_unique<BackgroundSink>(
        [stager = stager.get(), &written](std::string_view bytes) {
          if (!stager->write(bytes)) return false;
          written.fetch_add(bytes.size(), std::memory_order_relaxed);
          return true;
        },
        kWrittenBatch, kMostWaitingBatches);
    return true;
  };
  auto openArchive = [&]() -> ArchiveSink {
    if (!archive.openUnnamed(workDirectory(container))) return {};
    return [&](std::string_view bytes) {
      stopped = window.stopRequested();
      if (stopped) return false;
      if (room.isShort()) {
        room.count(bytes);
        return true;
      }
      if (!begin()) return false;
      return writing->push(bytes);
    };
  };
  // The reader's failures are told from its result, in its own words.
  DeferredMessages readerMessages;
  auto result =
      readContainer(readerMessages, container, password, openArchive, hooks, &digestMatches);
  // Every byte is in the stager's hands before anything else looks at it.
  if (writing && !writing->finish() && result == ContainerReadResult::Ok) {
    result = ContainerReadResult::WriteFailed;
  }
  if (auto failed = readerOutcome(result)) told_.push_back(*failed);
  if (room.isShort()) return refuseForRoom(room, container, result, digestMatches);
  if (result == ContainerReadResult::Ok) {
    if (!begin()) {
      told_.push_back(*notMade);
      return false;
    }
    stager->finish();
  }
  if (result == ContainerReadResult::WriteFailed) {
    told_.push_back(stopped   ? Outcome{.kind = OutcomeKind::UnlockStopped, .container = container}
                    : notMade ? *notMade
                              : Outcome{.kind = OutcomeKind::UnsealedNotWritten});
  }
  return result == ContainerReadResult::Ok;
}

bool ContainerRestore::refuseForRoom(UnsealRoom& room, const std::string& container,
                                     ContainerReadResult result,
                                     const std::function<bool()>& digestMatches) {
  using K = OutcomeKind;
  const ArchiveInspector::Outcome& outcome = room.finish();
  // The container's own verdicts come first, as in `check`; the reader's are told already.
  if (result == ContainerReadResult::WriteFailed) {
    told_.push_back({.kind = K::UnlockStopped, .container = container});  // only a stop ends it
  } else if (result != ContainerReadResult::Ok) {
    return false;
  } else if (!digestMatches()) {
    told_.push_back({.kind = K::Tampered});
  } else if (outcome.result != ZipExtractor::Result::Ok) {
    told_.push_back({.kind = outcome.result == ZipExtractor::Result::UnsafeEntry ||
                                     outcome.result == ZipExtractor::Result::Oversized
                                 ? K::UnpackUnsafe
                                 : K::UnpackDamaged});
  } else {
    told_.push_back({.kind = K::NoRoomToUnpack,
                     .path = workDirectory(container),
                     .needed = room.needed(),
                     .available = room.available()});
  }
  return false;
}

namespace {

// Names what the file system did not take back of the attributes, and which entries were closed to
// others for it.
Outcome attributesLost(const std::string& folder, const RestoredAttributes& restored,
                       bool folderClosed) {
  Outcome outcome{.kind = OutcomeKind::AttributesLost, .folder = folder, .closed = folderClosed};
  for (const auto& loss : restored.lost) {
    outcome.closed = outcome.closed || loss.closed;
    std::string what = loss.acl && loss.attributes ? "访问控制列表和扩展属性"
                       : loss.acl                  ? "访问控制列表"
                                                   : "扩展属性";
    outcome.items.emplace_back(loss.entry, std::move(what));
  }
  return outcome;
}

Outcome unpackFailure(ZipExtractor::Result result, const std::string& directory) {
  using K = OutcomeKind;
  switch (result) {
    case ZipExtractor::Result::UnsafeEntry:
    case ZipExtractor::Result::Oversized:
      return {.kind = K::UnpackUnsafe};
    case ZipExtractor::Result::DiskFull:
      return {.kind = K::UnpackDiskFull};
    case ZipExtractor::Result::CannotWrite:
      return {.kind = K::UnpackNotWritable, .path = directory};
    default:
      return {.kind = K::UnpackDamaged};
  }
}

}  // namespace

bool ContainerRestore::makeTarget(const std::string& container, std::optional<Outcome>& failure) {
  const std::string directory = workDirectory(container);
  // Nobody else may look into the folder while it is being restored; it gets its own mode once it
  // stands under its name. Everything from here on goes through the descriptor of the directory
  // that was made and checked, never through its name, which another user could swap meanwhile.
  const std::string workingBase =
      fittingName(place_.directory.empty() ? container : directory + "/" + fs::baseName(container),
                  "8", kFreshSuffixBytes);
  const std::string working = freshName(workingBase);
  if (working.empty()) {
    failure = Outcome{.kind = OutcomeKind::NoFreshName, .path = workingBase};
    return false;
  }
  switch (target_.make(working)) {
    case fs::PrivateDirectory::Made::Ok:
      break;
    case fs::PrivateDirectory::Made::NotOurs:
      failure = Outcome{.kind = OutcomeKind::WorkingDirectoryReplaced, .path = working};
      return false;
    case fs::PrivateDirectory::Made::Failed:
      failure = Outcome{.kind = OutcomeKind::UnpackNotWritable, .path = directory};
      return false;
  }
  // The files are staged inside it, under names of their own; where that directory cannot be made,
  // nothing is staged and every file is written as it is unpacked.
  stagingName_ = kStagingName;
  if (mkdirat(target_.descriptor(), stagingName_.c_str(), 0700) == 0) {
    staging_.reset(openat(target_.descriptor(), stagingName_.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return true;
}

bool ContainerRestore::keepStagingApart(const ArchiveListing& listing) {
  if (staging_.get() < 0) return true;
  // The names the folder will hold at its top.
  std::unordered_set<std::string> top;
  for (const ListedEntry& listed : listing.entries) {
    const std::string& name = listed.entry.name;
    top.insert(name.substr(0, name.find('/')));
  }
  if (top.count(stagingName_) == 0) return true;
  for (int n = 2; n < 1000000; ++n) {
    const std::string other = std::string(kStagingName) + "-" + std::to_string(n);
    if (top.count(other) > 0) continue;
    const int at = target_.descriptor();
    if (!fs::renameNoReplaceAt(at, stagingName_, at, other, target_.path() + "/" + other)) {
      return false;
    }
    stagingName_ = other;
    return true;
  }
  return false;
}

bool ContainerRestore::removeStaging() {
  if (staging_.get() < 0) return true;
  staging_.close();
  const int parent = target_.descriptor();
  return fs::removeAt(parent, stagingName_, true, target_.path() + "/" + stagingName_);
}

bool ContainerRestore::unpack(int archiveFd, const std::string& container,
                              std::optional<Outcome>& failure, ZipStager* stager,
                              RestoredAttributes& attributes) {
  WindowPort& window = context_.window;
  const std::string directory = workDirectory(container);
  // An archive that other readers would read differently is refused before anything is named.
  if (stager != nullptr && !stager->consistent()) {
    failure = Outcome{.kind = OutcomeKind::UnpackDamaged};
    return false;
  }
  // Everything is checked before anything is named: every entry, and the room the declared sizes
  // need on the file system that will hold the folder. A file whose staged data only gets its name
  // takes no more room, and the survey leaves it out; any other file is written again.
  auto space = fs::diskSpaceOf(directory);
  auto surveyed = ZipExtractor::survey(archiveFd, space ? space->blockSize : 4096, stager);
  if (surveyed.result != ZipExtractor::Result::Ok) {
    failure = unpackFailure(surveyed.result, directory);
    return false;
  }
  if (space && surveyed.diskBytes > space->available) {
    failure = Outcome{.kind = OutcomeKind::NoRoomToUnpack,
                      .path = directory,
                      .needed = surveyed.diskBytes,
                      .available = space->available};
    return false;
  }
  // Where every file takes its own fsync, the staged files' names are made durable where they were
  // made before they move, so that a rename never reaches the disk without what it moves.
  if (staging_.get() >= 0 && fs::syncMethodOf(staging_.get()) == fs::SyncMethod::EachFile &&
      !fs::fsyncDescriptor(staging_.get(), target_.path() + "/" + stagingName_)) {
    failure = Outcome{.kind = OutcomeKind::UnpackNotWritable, .path = directory};
    return false;
  }
  if (surveyed.listing && !keepStagingApart(*surveyed.listing)) {
    failure = Outcome{.kind = OutcomeKind::UnpackNotWritable, .path = directory};
    return false;
  }
  ZipCallbacks callbacks{
      [&](int percent) { window.setProgress(bar_.unpacking(percent)); },
      [&] { window.keepResponsive(); },
      [&](std::uint64_t done, std::uint64_t total) { window.reportBytes(done, total); },
      [&] { return window.stopRequested(); }};
  auto result = ZipExtractor::extract(archiveFd, target_.descriptor(), callbacks, surveyed, stager,
                                      &attributes);
  if (result != ZipExtractor::Result::Ok) {
    // A stop during unpacking removes the partial folder, as a failure does; once everything is
    // unpacked, the unlock finishes.
    failure = result == ZipExtractor::Result::Stopped
                  ? Outcome{.kind = OutcomeKind::UnlockStopped, .container = container}
                  : unpackFailure(result, directory);
    return false;
  }
  return true;
}

bool ContainerRestore::place(const std::string& container, const std::string& folder,
                             const std::optional<FolderStamp>& stamp, bool closeToOthers) {
  using K = OutcomeKind;
  fs::PrivateDirectory& target = target_;
  targetKept_ = true;
  auto keep = [&](OutcomeKind kind, const std::string& where) {
    told_.push_back({.kind = kind, .folder = folder, .container = container, .path = where});
    return false;
  };
  // The container goes only once the folder stands under its name with its files on disk.
  if (!fs::makeTreeDurable(target.descriptor(), target.path())) {
    return keep(K::RestoredNotDurable, target.path());
  }
  // The last point at which a stop leaves the container as the only copy, as it was.
  if (context_.window.stopRequested()) {
    target.remove();
    return keep(K::UnlockStopped, std::string());
  }
  // Only a rename that happened counts: whatever took the folder's name meanwhile (a folder, a
  // file, a link) stays as it is, and the restored folder stays under its working name.
  switch (target.moveTo(folder)) {
    case fs::PrivateDirectory::Moved::Ok:
      break;
    case fs::PrivateDirectory::Moved::NotThisDirectory:
      return keep(K::RestoredNotRenamed, target.whereNow());
    case fs::PrivateDirectory::Moved::Failed: {
      struct stat there {};
      const bool folderThere =
          errno == EEXIST && lstat(folder.c_str(), &there) == 0 && S_ISDIR(there.st_mode);
      return keep(folderThere ? K::FolderAlreadyThere : K::RestoredNotRenamed, target.path());
    }
  }
  const bool renameDurable = target.syncNames();
  // The folder's own mode and time come back last: until then it stays private. A folder left
  // private and dated today still holds everything, so a failure here stops nothing.
  FolderStamp::apply(target.descriptor(), folder, stamp, closeToOthers);
  // A folder in place that may not survive a power cut is no reason to delete its only other copy.
  if (!renameDurable) return keep(K::RestoredFolderUnsure, std::string());
  if (!place_.keep) removeUnsealed(container, folder);
  return true;
}

void ContainerRestore::removeUnsealed(const std::string& container, const std::string& folder) {
  using Outcome = fs::GuardedRemoval::Outcome;
  // A sync client may deliver a newer container under the same name while the unlock runs, or a
  // program may write into it: whatever is not the very file unsealed, unchanged, stays.
  auto isUnsealed = [&](const struct stat& now) {
    const struct stat& held = *unsealed_;
    return S_ISREG(now.st_mode) && now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
           now.st_size == held.st_size && now.st_mtim.tv_sec == held.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == held.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == held.st_ctim.tv_sec && now.st_ctim.tv_nsec == held.st_ctim.tv_nsec;
  };
  const std::string directory = fs::parentDirectory(container);
  fs::OwnedDescriptor parent(fs::openDirectory(directory));
  fs::GuardedRemoval::Result result;
  if (unsealed_ && parent.get() >= 0) {
    result =
        fs::GuardedRemoval::remove(parent.get(), fs::baseName(container), container, isUnsealed);
  }
  switch (result.outcome) {
    case Outcome::Removed:
    case Outcome::Gone:
      return;
    case Outcome::Failed:
      // Not removed for another reason: it is the unsealed one, and stays as it was.
      if (unsealed_ && parent.get() >= 0 && result.keptAs.empty()) return;
      break;
    case Outcome::Changed:
    case Outcome::OpenForWriting:
      break;
  }
  containerKept_ = true;
  const std::string keptAs =
      result.keptAs.empty() ? std::string() : directory + "/" + result.keptAs;
  told_.push_back({.kind = OutcomeKind::ContainerReplacedDuringUnlock,
                   .folder = folder,
                   .container = container,
                   .path = keptAs});
}

Outcomes ContainerRestore::run(const std::string& container, const std::string& folder,
                               std::string_view password) {
  Outcomes outcomes = restore(container, folder, password);
  // Until the folder is being placed, a failure leaves nothing of what was unsealed.
  if (!targetKept_) target_.remove();
  return outcomes;
}

Outcomes ContainerRestore::restore(const std::string& container, const std::string& folder,
                                   std::string_view password) {
  WindowPort& window = context_.window;
  const Outcome stopped{.kind = OutcomeKind::UnlockStopped, .container = container};
  if (window.stopRequested()) return {stopped};
  fs::FileWriter archive;
  std::function<bool()> digestMatches;
  std::unique_ptr<ZipStager> stager;
  if (!unseal(container, password, archive, digestMatches, stager)) return std::move(told_);
  if (window.stopRequested()) return {stopped};

  // Unpacking starts while the other core still digests the archive: the folder counts only once
  // the digest proved it the one that was sealed.
  std::optional<Outcome> failure;
  RestoredAttributes attributes;
  // The folder's own stamp is read while every staged file still stands where it was staged.
  const auto stamp =
      FolderStamp::read([&](std::uint64_t offset, char* data,
                            std::size_t size) { return stager->readAt(offset, data, size); },
                        stager->size());
  bool unpacked = unpack(archive.descriptor(), container, failure, stager.get(), attributes);
  // Staged files that were not needed go before the sync, which would otherwise write them out.
  stager.reset();
  if (unpacked && !removeStaging()) {
    unpacked = false;
    failure = Outcome{.kind = OutcomeKind::UnpackNotWritable, .path = workDirectory(container)};
  }
  if (!digestMatches()) return {{.kind = OutcomeKind::Tampered}};
  if (failure) return {*failure};
  if (!unpacked) return {};

  // The working copy goes first: syncing the file system while it is open would write it out.
  archive.discard();
  // A folder whose lost ACL kept others out more than its mode does comes back closed to them.
  const bool closeToOthers =
      attributes.folderLostAccessAcl &&
      EntryAttributes::aclDeniesMoreThanMode(*attributes.folderLostAccessAcl,
                                             stamp ? folderMode(stamp->mode) : 0777);
  if (!place(container, folder, stamp, closeToOthers)) return std::move(told_);
  if (!attributes.lost.empty()) told_.push_back(attributesLost(folder, attributes, closeToOthers));

  // Asked by whoever tells the outcome; the folder is opened on yes, and the list forgets it
  // after.
  told_.push_back({.kind = OutcomeKind::Unlocked,
                   .folder = folder,
                   .container = container,
                   .forgetListed = !place_.keep && !containerKept_});
  // Access the ACLs give others came back with the folder: the user hears of it.
  if (!attributes.grants.empty()) {
    told_.push_back({.kind = OutcomeKind::GrantsToOthers,
                     .folder = folder,
                     .items = AclGrantNotice::items(attributes.grants)});
  }
  return std::move(told_);
}

}  // namespace qelvarin
