/*
 * Polls the list's database file on a timer and reloads the grid when the file's identity differs
 * from the one last seen. A check that finds no change only has the model recheck its containers.
 * The grid is held by reference and must outlive this object.
 */
#include "ui/ListFollower.h"

#include <sys/stat.h>

#include "list/ListDatabase.h"
#include "ui/ListGrid.h"
#include "ui/ListModel.h"

namespace qelvarin {

bool ListFollower::Identity::operator==(const Identity& other) const {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && same(modified, other.modified) && same(changed, other.changed);
}

ListFollower::ListFollower(ListGrid& grid, std::function<bool()> busy, QObject* parent)
    : QObject(parent), grid_(grid), busy_(std::move(busy)) {
  file_ = databaseFile();
  // The baseline: the first tick reloads only if something changed after this.
  seen_ = identityOf(file_);
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] { check(); });
  timer_.start();
}

ListFollower::Identity ListFollower::identityOf(const std::string& path) {
  Identity identity;
  // A file that cannot be examined counts as absent, so its disappearance and return are both
  // changes.
  struct stat status;
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return identity;
  identity.exists = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified = status.st_mtim;
  identity.changed = status.st_ctim;
  return identity;
}

std::string ListFollower::databaseFile() const {
  const std::string& named = grid_.listModel()->databaseFile();
  return named.empty() ? named : ListDatabase::resolveFileName(named);
}

bool ListFollower::check() {
  // seen_ stays as it was, so a change made meanwhile is noticed at the first check after the work
  // ends.
  if (busy_ && busy_()) return false;
  const std::string file = databaseFile();
  const Identity now = identityOf(file);
  if (file == file_ && now == seen_) {
    grid_.listModel()->recheckContainers();
    return false;
  }
  file_ = file;
  // Taken before the reload: a write during it shows up as a new change next time.
  seen_ = now;
  grid_.followDatabase();
  return true;
}

}  // namespace qelvarin
