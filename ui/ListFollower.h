#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>
#include <ctime>
#include <functional>
#include <string>

namespace qelvarin {

class ListGrid;

// Keeps the grid in step with the list database on disk, which another window or the command line
// may change at any time: a few times a second the file's identity (device, inode, size, change
// and modification times) is compared with the one last seen, which also catches a file replaced
// by a rename, and the grid follows within a second. The same tick looks again whether each
// listed container is there. Nothing happens while an operation of the window runs: it reloads
// the grid itself, and its steps rely on the rows they see.
class ListFollower : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 250;

  ListFollower(ListGrid& grid, std::function<bool()> busy, QObject* parent);

  // Looks at the file now; true when the grid was reloaded.
  bool check();

 private:
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };
  static Identity identityOf(const std::string& path);
  std::string databaseFile() const;

  ListGrid& grid_;
  std::function<bool()> busy_;
  QTimer timer_;
  std::string file_;
  Identity seen_;
};

}  // namespace qelvarin
