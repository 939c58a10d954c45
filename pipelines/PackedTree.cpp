#include "pipelines/PackedTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameObject(const struct stat& now, const struct stat& packed) {
  return now.st_dev == packed.st_dev && now.st_ino == packed.st_ino &&
         (now.st_mode & S_IFMT) == (packed.st_mode & S_IFMT);
}

// Content and metadata as packed. A rewrite changes the modification time, and anything else done
// to the entry (a chmod, a rename over it, a new name in a directory) changes the change time.
bool asPacked(const struct stat& now, const struct stat& packed) {
  return sameObject(now, packed) && now.st_size == packed.st_size &&
         sameTime(now.st_mtim, packed.st_mtim) && sameTime(now.st_ctim, packed.st_ctim);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

// One pass over the packed entries, directory by directory.
struct PackedTree::Walk {
  explicit Walk(const PackedTree& tree, PackedTree::Removal* removal = nullptr)
      : tree(tree), removal(removal) {}

  const PackedTree& tree;
  PackedTree::Removal* removal;
  // Files with several names whose inode this removal unlinked a name of: that changes the change
  // time of the names that are left.
  std::set<std::pair<dev_t, ino_t>> unlinked;
  std::unordered_set<std::string> reported;

  std::string nameOf(std::size_t i) const {
    const auto& entry = tree.entries_[i];
    return entry.relative.substr(entry.nameOffset);
  }

  // The names in the directory open as fd that are not among the packed entries [begin, end) of
  // that directory, relative to the folder.
  std::vector<std::string> namesAddedTo(int fd, const std::string& relative, std::size_t begin,
                                        std::size_t end) const {
    std::unordered_set<std::string> packed;
    for (std::size_t i = begin; i < end; i = tree.ends_[i]) packed.insert(nameOf(i));
    std::vector<std::string> added;
    int listing = ::openat(fd, ".", kDirectoryFlags);
    if (listing < 0) return added;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(fdopendir(listing), closedir);
    if (!handle) {
      ::close(listing);
      return added;
    }
    while (dirent* item = readdir(handle.get())) {
      std::string name = item->d_name;
      if (name != "." && name != ".." && packed.count(name) == 0) {
        added.push_back(join(relative, name));
      }
    }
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
      Descriptor child(::openat(fd, nameOf(i).c_str(), kDirectoryFlags));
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
    if (reported.insert(relative).second) removal->changed.push_back(relative);
  }
  void failed() {
    if (removal->error == 0) removal->error = errno ? errno : EIO;
  }

  // Removes what is still as packed among [begin, end), the content of the directory open as fd;
  // true when all of it went.
  bool remove(int fd, std::size_t begin, std::size_t end) {
    bool all = true;
    for (std::size_t i = begin; i < end; i = tree.ends_[i]) {
      const auto& entry = tree.entries_[i];
      const std::string name = nameOf(i);
      const std::string path = tree.folder_ + "/" + entry.relative;
      struct stat now;
      if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone already: what it held is in the container.
        if (errno == ENOENT) continue;
        failed();
        all = false;
        continue;
      }
      if (S_ISDIR(entry.status.st_mode)) {
        all = removeDirectory(fd, name, path, entry.relative, i, now) && all;
        continue;
      }
      const auto inode = std::make_pair(now.st_dev, now.st_ino);
      const bool linkedElsewhere = unlinked.count(inode) != 0 && sameObject(now, entry.status) &&
                                   now.st_size == entry.status.st_size &&
                                   sameTime(now.st_mtim, entry.status.st_mtim);
      if (!asPacked(now, entry.status) && !linkedElsewhere) {
        leave(entry.relative);
        all = false;
        continue;
      }
      if (!fs::removeAt(fd, name, false, path)) {
        if (errno == ENOENT) continue;
        failed();
        all = false;
        continue;
      }
      if (now.st_nlink > 1) unlinked.insert(inode);
    }
    return all;
  }

  // A directory goes once its packed content went, and only when nothing else came into it.
  bool removeDirectory(int parent, const std::string& name, const std::string& path,
                       const std::string& relative, std::size_t i, const struct stat& now) {
    const auto& entry = tree.entries_[i];
    if (!sameObject(now, entry.status)) {
      leave(relative);
      return false;
    }
    Descriptor child(::openat(parent, name.c_str(), kDirectoryFlags));
    struct stat opened;
    if (child.get() < 0 || fstat(child.get(), &opened) != 0 || !sameObject(opened, entry.status)) {
      if (child.get() < 0 && errno == ENOENT) return true;
      leave(relative);
      return false;
    }
    const bool contentGone = remove(child.get(), i + 1, tree.ends_[i]);
    return removeEmptied(parent, child.get(), name, path, relative, i + 1, tree.ends_[i],
                         contentGone);
  }

  // rmdir of a directory whose packed content was removed; what came in meanwhile stays, and is
  // named.
  bool removeEmptied(int parent, int fd, const std::string& name, const std::string& path,
                     const std::string& relative, std::size_t begin, std::size_t end,
                     bool contentGone) {
    if (contentGone && fs::removeAt(parent, name, true, path)) return true;
    if (contentGone && errno != ENOTEMPTY && errno != EEXIST) {
      failed();
      return false;
    }
    for (const auto& added : namesAddedTo(fd, relative, begin, end)) leave(added);
    return false;
  }
};

PackedTree::PackedTree(std::string folder, const struct stat& root,
                       const std::vector<ZipPacker::Entry>& entries)
    : folder_(std::move(folder)), root_(root), entries_(entries), ends_(entries.size()) {
  // An entry's content runs until the next entry at its own depth or above.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    while (!open.empty() && entries_[open.back()].depth >= entries_[i].depth) {
      ends_[open.back()] = i;
      open.pop_back();
    }
    open.push_back(i);
  }
  for (auto i : open) ends_[i] = entries_.size();
}

std::optional<std::string> PackedTree::findChange() const {
  Walk walk(*this);
  Descriptor root(::open(folder_.c_str(), kDirectoryFlags));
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
  Descriptor parent(::open(parentPath.c_str(), kDirectoryFlags));
  struct stat now;
  if (parent.get() < 0 || fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    walk.failed();
    return removal;
  }
  Descriptor root(::openat(parent.get(), name.c_str(), kDirectoryFlags));
  struct stat opened;
  if (!sameObject(now, root_) || root.get() < 0 || fstat(root.get(), &opened) != 0 ||
      !sameObject(opened, root_)) {
    // Another folder stands under the name now: none of it is ours to remove.
    walk.leave("");
    return removal;
  }
  const bool contentGone = walk.remove(root.get(), 0, entries_.size());
  removal.folderRemoved = walk.removeEmptied(parent.get(), root.get(), name, folder_, "", 0,
                                             entries_.size(), contentGone);
  return removal;
}

}  // namespace qelvarin
