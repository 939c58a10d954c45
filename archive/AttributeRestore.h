#pragma once

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/AttributeTable.h"

namespace qelvarin {

// What a file system did not take back of an entry's attributes; an empty entry is the folder.
struct AttributeLoss {
  std::string entry;
  bool acl = false;         // its access or default ACL
  bool attributes = false;  // one of its user.* attributes
  bool closed = false;      // it lost its group and other permissions for a lost ACL
};

// A restored ACL entry that lets someone other than the restoring user and their own group in; an
// empty entry is the folder.
struct AclGrantRestored {
  std::string entry;
  bool inherited = false;  // of the default ACL: what is made in the directory inherits it
  AclGrant grant;
};

// What unpacking tells its caller of the attributes.
struct RestoredAttributes {
  std::vector<AttributeLoss> lost;
  // Every grant to others the restored ACLs hold, in the order restored.
  std::vector<AclGrantRestored> grants;
  // The folder's own access ACL when it could not be restored: the folder's mode then loses its
  // group and other bits wherever that ACL kept someone out more than the mode does.
  std::optional<std::string> folderLostAccessAcl;
};

// Gives restored entries their attributes and then their final modes. A file or directory is
// made owner-only while it is written; its attributes and mode come once its content is complete,
// and a directory's only after everything inside it. An attribute the file system refuses costs
// only itself: it is noted, and an entry whose lost ACL kept others out more than its mode does
// comes back without group and other permissions rather than more open than before.
class AttributeRestore {
 public:
  // `targetFd` is the directory being restored into: when it passes on a default ACL of its own
  // to what is made in it, the restored entries are given exactly the ACLs they had (none, too).
  // `table` stays the caller's, and must outlive this.
  AttributeRestore(const AttributeTable& table, int targetFd);

  // The mode an entry is finally given: a file's permission bits only; a directory's with its
  // setgid and sticky bits (a team folder's group inheritance), never setuid. Never less the umask.
  static mode_t finalMode(unsigned archivedMode, bool directory);

  // Gives the entry open as fd (named `name` in the archive) its attributes and its final mode.
  // `current` is the mode it has now (fchmod is saved where nothing changes), or -1 when unknown.
  // False when the mode could not be set.
  bool finish(int fd, const std::string& name, unsigned archivedMode, bool directory,
              int current = -1);
  // An entry to finish later, by finishDeferred, deepest first (a directory once everything in it
  // is made); `modified`, when given, is the modification time it gets last.
  void defer(const std::string& name, unsigned archivedMode, bool directory,
             std::optional<struct timespec> modified = std::nullopt);
  bool finishDeferred(int targetFd);
  // The folder's own attributes, given to targetFd, which stays owner-only until it has its name.
  void finishFolder(int targetFd);

  // Whether finishing the entry named `name` sets anything but its mode (which then needs it open).
  bool setsAttributes(const std::string& name) const {
    return inherited_ || table_.forEntry(name) != nullptr;
  }

  RestoredAttributes& report() { return report_; }
  bool carriesAny() const { return !table_.empty() || inherited_; }

 private:
  struct Deferred {
    std::string name;
    unsigned mode;
    bool directory;
    std::optional<struct timespec> modified;
  };
  // Sets the attributes on fd; what fails is noted under `name`. Returns the bits the mode loses.
  mode_t apply(int fd, const std::string& name, const AttributeList* attributes, bool directory,
               mode_t mode);

  // Notes the grants to others of an ACL restored on `name`.
  void noteGrants(const std::string& name, const Attribute& acl);

  const AttributeTable& table_;
  bool inherited_ = false;
  std::vector<Deferred> deferred_;
  RestoredAttributes report_;
};

}  // namespace qelvarin
