#include "archive/PackedTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/DescriptorCloser.h"
#include "platform/FileSystem.h"
#include "platform/GuardedRemoval.h"
#include "platform/OwnedDescriptor.h"

namespace qelvarin {

namespace {

using fs::OwnedDescriptor;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Directories that stay are looked at again at the end, up to this many (each holds a descriptor).
constexpr std::size_t kMaxKeptDirectories = 256;
// A range of at least this many entries is removed on two threads, when it parts into two pieces
// of at least a quarter each along its own entries: each removal waits on the file system, and
// the other core goes on meanwhile.
constexpr std::size_t kSharedRemovalEntries = 2048;

// Content and metadata as packed. A rewrite changes the modification time, and anything else done
// to the entry (a chmod, a rename over it, a new name in a directory) changes the change time.
bool asPacked(const struct stat& now, const PackedStatus& packed) {
  return sameObject(now, packed) && now.st_size == packed.st_size &&
         sameTime(now.st_mtim, packed.st_mtim) && sameTime(now.st_ctim, packed.st_ctim);
}

std::string join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

// Calls use with every name in the directory open as fd but "." and "..".
template <typename Use>
void forEachName(int fd, Use use) {
  int listing = ::openat(fd, ".", kDirectoryFlags);
  if (listing < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(fdopendir(listing), closedir);
  if (!handle) {
    ::close(listing);
    return;
  }
  while (dirent* item = readdir(handle.get())) {
    std::string name = item->d_name;
    if (name != "." && name != "..") use(name);
  }
}

}  // namespace

// One pass over the packed entries, directory by directory.
struct PackedTree::Walk {
  explicit Walk(const PackedTree& tree, PackedTree::Removal* removal = nullptr,
                fs::DescriptorCloser* closer = nullptr)
      : tree(tree), removal(removal), closer(closer != nullptr ? closer : &ownCloser) {}

  const PackedTree& tree;
  PackedTree::Removal* removal;
  // Removed files are let go of beside the walk; it ends once they are.
  fs::DescriptorCloser ownCloser;
  fs::DescriptorCloser* closer;
  // Once a range was shared with a second thread, each thread goes on alone.
  bool shared = false;
  // Files with several names whose inode this removal unlinked a name of: that changes the change
  // time of the names that are left.
  std::set<std::pair<dev_t, ino_t>> unlinked;
  std::unordered_set<std::string> reported;
  // Entries named, or left for a failure, or kept for what is left in them.
  std::unordered_set<std::string> accounted;
  // Directories that stay, held to be looked at once more at the end.
  std::vector<std::pair<std::string, std::unique_ptr<OwnedDescriptor>>> keptDirectories;

  std::string nameOf(std::size_t i) const {
    const auto& entry = tree.entries_[i];
    return entry.relative.substr(entry.nameOffset());
  }

  // The names in the directory open as fd that are not among the packed entries [begin, end) of
  // that directory, relative to the folder.
  std::vector<std::string> namesAddedTo(int fd, const std::string& relative, std::size_t begin,
                                        std::size_t end) const {
    std::unordered_set<std::string> packed;
    for (std::size_t i = begin; i < end; i = tree.ends_[i]) packed.insert(nameOf(i));
    std::vector<std::string> added;
    forEachName(fd, [&](const std::string& name) {
      if (packed.count(name) == 0) added.push_back(join(relative, name));
    });
    return added;
  }

  // The first change among the entries [begin, end), the content of the directory open as fd. A
  // directory whose times changed most likely holds a new name: that is the one to tell.
  std::optional<std::string> check(int fd, std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; i = tree.ends_[i]) {
      const auto& entry = tree.entries_[i];
      struct stat now;
      if (fstatat(fd, nameOf(i).c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          !sameObject(now, entry.status)) {
        return entry.relative;
      }
      const bool same = asPacked(now, entry.status);
      if (!same && !S_ISDIR(now.st_mode)) return entry.relative;
      if (!S_ISDIR(now.st_mode)) continue;
      OwnedDescriptor child(::openat(fd, nameOf(i).c_str(), kDirectoryFlags));
      if (child.get() < 0 || fstat(child.get(), &now) != 0 || !sameObject(now, entry.status)) {
        return entry.relative;
      }
      if (!same) {
        auto added = namesAddedTo(child.get(), entry.relative, i + 1, tree.ends_[i]);
        if (!added.empty()) return added.front();
      }
      if (auto change = check(child.get(), i + 1, tree.ends_[i])) return change;
      if (!same) return entry.relative;
    }
    return std::nullopt;
  }

  void leave(const std::string& relative) {
    accounted.insert(relative);
    if (reported.insert(relative).second) removal->changed.push_back(relative);
  }
  void failed(int error = errno) {
    if (removal->error == 0) removal->error = error ? error : EIO;
  }
  // What a guarded removal left behind: named, and what stays for a failure is not named again.
  void kept(const fs::GuardedRemoval::Result& result, const std::string& relative) {
    using Outcome = fs::GuardedRemoval::Outcome;
    if (result.outcome == Outcome::Failed) {
      failed(result.error);
      accounted.insert(relative);
    } else {
      leave(relative);
    }
    // Kept under another name in the same directory; beside the folder for the folder itself.
    if (result.keptAs.empty()) return;
    const auto slash = relative.rfind('/');
    if (relative.empty()) {
      leave(fs::parentDirectory(tree.folder_) + "/" + result.keptAs);
    } else {
      leave(join(slash == std::string::npos ? "" : relative.substr(0, slash), result.keptAs));
    }
  }

  // Where [begin, end) parts into two pieces for two threads: an entry of it, or end when it does
  // not part well.
  std::size_t partingPoint(std::size_t begin, std::size_t end) const {
    if (shared || !tree.shareable_ || end - begin < kSharedRemovalEntries) return end;
    const std::size_t quarter = (end - begin) / 4;
    std::size_t best = end;
    for (std::size_t i = begin; i < end; i = tree.ends_[i]) {
      const std::size_t before = i - begin;
      if (before >= quarter && end - i >= quarter &&
          (best == end || std::max(before, end - i) < std::max(best - begin, end - best))) {
        best = i;
      }
    }
    return best;
  }

  // Takes over what another walk over the entries right after this one's found.
  void absorb(Walk& other, const PackedTree::Removal& found) {
    for (const auto& relative : found.changed) {
      if (reported.insert(relative).second) removal->changed.push_back(relative);
    }
    if (removal->error == 0) removal->error = found.error;
    accounted.insert(other.accounted.begin(), other.accounted.end());
    for (auto& kept : other.keptDirectories) {
      if (keptDirectories.size() < kMaxKeptDirectories) keptDirectories.push_back(std::move(kept));
    }
  }

  // Removes what is still as packed among [begin, end), the content of the directory open as fd;
  // true when all of it went.
  bool remove(int fd, std::size_t begin, std::size_t end) {
    const std::size_t parting = partingPoint(begin, end);
    if (parting == end) return removeAlone(fd, begin, end);
    shared = true;
    PackedTree::Removal found;
    Walk other(tree, &found, closer);
    other.shared = true;
    bool otherAll = true;
    std::thread second;
    try {
      second = std::thread([&] { otherAll = other.removeAlone(fd, parting, end); });
    } catch (...) {
      return removeAlone(fd, begin, end);
    }
    const bool all = removeAlone(fd, begin, parting);
    second.join();
    absorb(other, found);
    return all && otherAll;
  }

  bool removeAlone(int fd, std::size_t begin, std::size_t end) {
    using Outcome = fs::GuardedRemoval::Outcome;
    bool all = true;
    for (std::size_t i = begin; i < end; i = tree.ends_[i]) {
      const auto& entry = tree.entries_[i];
      const std::string name = nameOf(i);
      const std::string path = tree.folder_ + "/" + entry.relative;
      if (S_ISDIR(entry.status.st_mode)) {
        all = removeDirectory(fd, name, path, entry.relative, i) && all;
        continue;
      }
      struct stat seen {};
      auto isPacked = [&](const struct stat& now) {
        seen = now;
        const bool linkedElsewhere =
            unlinked.count({now.st_dev, now.st_ino}) != 0 && sameObject(now, entry.status) &&
            now.st_size == entry.status.st_size && sameTime(now.st_mtim, entry.status.st_mtim);
        return asPacked(now, entry.status) || linkedElsewhere;
      };
      const auto result = fs::GuardedRemoval::remove(fd, name, path, isPacked, {}, closer);
      if (result.outcome == Outcome::Removed) {
        if (seen.st_nlink > 1) unlinked.insert({seen.st_dev, seen.st_ino});
        continue;
      }
      if (result.outcome == Outcome::Gone) continue;  // what it held is in the container
      kept(result, entry.relative);
      all = false;
    }
    return all;
  }

  // A directory goes once its packed content went, and only when nothing else came into it.
  bool removeDirectory(int parent, const std::string& name, const std::string& path,
                       const std::string& relative, std::size_t i) {
    const auto& entry = tree.entries_[i];
    OwnedDescriptor child(::openat(parent, name.c_str(), kDirectoryFlags));
    struct stat opened;
    if (child.get() < 0 || fstat(child.get(), &opened) != 0 || !sameObject(opened, entry.status)) {
      // Gone already: what it held is in the container.
      if (child.get() < 0 && errno == ENOENT) return true;
      leave(relative);
      return false;
    }
    const bool contentGone = remove(child.get(), i + 1, tree.ends_[i]);
    return removeEmptied(parent, child.get(), name, path, relative, entry.status, contentGone);
  }

  // Removes a directory whose packed content was removed; what came in meanwhile stays, and is
  // named: whatever is left in it that was not named or left for a failure already.
  bool removeEmptied(int parent, int fd, const std::string& name, const std::string& path,
                     const std::string& relative, const PackedStatus& packed, bool contentGone) {
    using Outcome = fs::GuardedRemoval::Outcome;
    if (contentGone) {
      const auto result = fs::GuardedRemoval::remove(
          parent, name, path, [&](const struct stat& now) { return sameObject(now, packed); });
      if (result.outcome == Outcome::Removed || result.outcome == Outcome::Gone) return true;
      if (result.outcome == Outcome::Failed || !result.keptAs.empty()) {
        kept(result, relative);
        return false;
      }
    }
    bool named = false;
    for (const auto& left : namesLeftIn(fd, relative)) {
      named = true;
      leave(left);
    }
    // Something else took the directory's name, or the directory changed in another way.
    if (!named && contentGone) leave(relative);
    accounted.insert(relative);
    if (keptDirectories.size() < kMaxKeptDirectories) {
      keptDirectories.emplace_back(
          relative, std::make_unique<OwnedDescriptor>(fcntl(fd, F_DUPFD_CLOEXEC, 0)));
    }
    return false;
  }

  // Names what came into the directories that stay after they were looked at: the removal went
  // on elsewhere meanwhile.
  void nameLateArrivals() {
    for (const auto& [relative, fd] : keptDirectories) {
      if (fd->get() < 0) continue;
      for (const auto& left : namesLeftIn(fd->get(), relative)) leave(left);
    }
    keptDirectories.clear();
  }

  // The names in the directory open as fd that nothing accounted for yet, relative to the folder.
  std::vector<std::string> namesLeftIn(int fd, const std::string& relative) const {
    std::vector<std::string> left;
    forEachName(fd, [&](const std::string& name) {
      std::string inFolder = join(relative, name);
      if (accounted.count(inFolder) == 0) left.push_back(std::move(inFolder));
    });
    return left;
  }
};

PackedTree::PackedTree(std::string folder, const struct stat& root,
                       const std::vector<PackedEntry>& entries)
    : folder_(std::move(folder)), root_(root), entries_(entries), ends_(entries.size()) {
  // An entry's content runs until the next entry at its own depth or above.
  std::vector<std::size_t> open;
  std::vector<std::uint32_t> openDepths;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint32_t depth = entries_[i].depth();
    while (!open.empty() && openDepths.back() >= depth) {
      ends_[open.back()] = i;
      open.pop_back();
      openDepths.pop_back();
    }
    open.push_back(i);
    openDepths.push_back(depth);
  }
  for (auto i : open) ends_[i] = entries_.size();
  // A file with several names is removed name by name on one thread, which knows which of its
  // names went before.
  shareable_ = std::none_of(entries_.begin(), entries_.end(), [](const PackedEntry& entry) {
    return !S_ISDIR(entry.status.st_mode) && entry.status.st_nlink > 1;
  });
}

std::optional<std::string> PackedTree::findChange() const {
  Walk walk(*this);
  OwnedDescriptor root(::open(folder_.c_str(), kDirectoryFlags));
  struct stat now;
  if (root.get() < 0 || fstat(root.get(), &now) != 0 || !sameObject(now, root_)) {
    return std::string();
  }
  const bool same = asPacked(now, root_);
  if (!same) {
    auto added = walk.namesAddedTo(root.get(), "", 0, entries_.size());
    if (!added.empty()) return added.front();
  }
  if (auto change = walk.check(root.get(), 0, entries_.size())) return change;
  if (!same) return std::string();
  return std::nullopt;
}

PackedTree::Removal PackedTree::remove() const {
  Removal removal;
  Walk walk(*this, &removal);
  const std::string parentPath = fs::parentDirectory(folder_);
  const std::string name = folder_.substr(folder_.rfind('/') + 1);
  OwnedDescriptor parent(::open(parentPath.c_str(), kDirectoryFlags));
  struct stat now;
  if (parent.get() < 0 || fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    walk.failed();
    return removal;
  }
  OwnedDescriptor root(::openat(parent.get(), name.c_str(), kDirectoryFlags));
  struct stat opened;
  if (!sameObject(now, root_) || root.get() < 0 || fstat(root.get(), &opened) != 0 ||
      !sameObject(opened, root_)) {
    // Another folder stands under the name now: none of it is ours to remove.
    walk.leave("");
    return removal;
  }
  const bool contentGone = walk.remove(root.get(), 0, entries_.size());
  removal.folderRemoved =
      walk.removeEmptied(parent.get(), root.get(), name, folder_, "", root_, contentGone);
  walk.nameLateArrivals();
  return removal;
}

}  // namespace qelvarin
