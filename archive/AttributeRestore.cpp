/*
 * Puts saved ACLs and other extended attributes back on restored files and directories, then sets
 * their modes. finish() handles one open entry at once, while defer() queues an entry by name for
 * finishDeferred() to reopen and finish. Both go through apply(), which finishFolder() also uses
 * for the target directory itself, and which collects refusals and grants in one shared report.
 * Whether the target passes on a default ACL is read once, in the constructor, and decides whether
 * entries without attributes need work too.
 */
#include "archive/AttributeRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/EntryAttributes.h"

namespace qelvarin {

namespace {

bool isAcl(const std::string& name) {
  return name == EntryAttributes::kAccessAcl || name == EntryAttributes::kDefaultAcl;
}

bool has(const AttributeList* attributes, const char* name) {
  return attributes && std::any_of(attributes->begin(), attributes->end(),
                                   [&](const Attribute& item) { return item.name == name; });
}

}  // namespace

AttributeRestore::AttributeRestore(const AttributeTable& table, int targetFd) : table_(table) {
  // A zero-sized buffer asks only for the value's size; an error gives -1, which counts as no
  // default ACL.
  inherited_ = fgetxattr(targetFd, EntryAttributes::kDefaultAcl, nullptr, 0) > 0;
}

mode_t AttributeRestore::finalMode(unsigned archivedMode, bool directory) {
  // A file's 04755 becomes 0755; a directory's 06775 becomes 02775.
  return static_cast<mode_t>(archivedMode & (directory ? 03777u : 0777u));
}

mode_t AttributeRestore::apply(int fd, const std::string& name, const AttributeList* attributes,
                               bool directory, mode_t mode) {
  // What the directory above passed on is not what the entry had.
  if (inherited_) {
    if (!has(attributes, EntryAttributes::kAccessAcl)) {
      fremovexattr(fd, EntryAttributes::kAccessAcl);
    }
    if (directory && !has(attributes, EntryAttributes::kDefaultAcl)) {
      fremovexattr(fd, EntryAttributes::kDefaultAcl);
    }
  }
  if (!attributes) return 0;
  AttributeLoss loss{name};
  // Stays 0 unless a lost access ACL was stricter than the mode; finish() clears these bits from
  // the mode it sets.
  mode_t closed = 0;
  for (const auto& item : *attributes) {
    if (!EntryAttributes::restorable(item.name, directory) ||
        item.value.size() > EntryAttributes::kLargestValue) {
      continue;
    }
    const bool acl = isAcl(item.name);
    // A malformed ACL is passed over without being noted as lost.
    if (acl && !EntryAttributes::wellFormedAcl(item.value)) continue;
    if (fsetxattr(fd, item.name.c_str(), item.value.data(), item.value.size(), 0) == 0) {
      if (acl) noteGrants(name, item);
      continue;
    }
    if (!acl) {
      loss.attributes = true;
      continue;
    }
    loss.acl = true;
    if (item.name == EntryAttributes::kAccessAcl) {
      // The folder's lost ACL is handed to the caller through the report, and closed stays 0 for
      // it.
      if (name.empty()) report_.folderLostAccessAcl = item.value;
      if (!name.empty() && EntryAttributes::aclDeniesMoreThanMode(item.value, mode)) {
        closed = 077;
        loss.closed = true;
      }
    }
  }
  if (loss.acl || loss.attributes) report_.lost.push_back(std::move(loss));
  return closed;
}

void AttributeRestore::noteGrants(const std::string& name, const Attribute& acl) {
  for (const AclGrant& grant : EntryAttributes::namedEntries(acl.value)) {
    // The restoring user and their own group are no one else.
    if (grant.id == (grant.group ? getegid() : geteuid())) continue;
    std::string entry = name;
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    report_.grants.push_back({std::move(entry), acl.name == EntryAttributes::kDefaultAcl, grant});
  }
}

bool AttributeRestore::finish(int fd, const std::string& name, unsigned archivedMode,
                              bool directory, int current) {
  mode_t mode = finalMode(archivedMode, directory);
  const AttributeList* attributes = table_.forEntry(name);
  if (attributes || inherited_) {
    // With a mode of 0640 and a returned 077, the mode becomes 0600.
    mode &= ~apply(fd, name, attributes, directory, mode);
    current = -1;  // an ACL changes the mode; the mode set last decides the ACL's base entries
  }
  if (current >= 0 && static_cast<mode_t>(current) == mode) return true;
  return fchmod(fd, mode) == 0;
}

void AttributeRestore::defer(const std::string& name, unsigned archivedMode, bool directory,
                             std::optional<struct timespec> modified) {
  deferred_.push_back({name, archivedMode, directory, modified});
}

bool AttributeRestore::finishDeferred(int targetFd) {
  // Deepest first: a directory's own mode comes only once nothing below it needs its way through.
  auto depth = [](const std::string& name) { return std::count(name.begin(), name.end(), '/'); };
  std::stable_sort(deferred_.begin(), deferred_.end(), [&](const Deferred& a, const Deferred& b) {
    return depth(a.name) > depth(b.name);
  });
  for (const auto& entry : deferred_) {
    std::string name = entry.name;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Trailing slashes are stripped first because with one the last component would be followed
    // even under O_NOFOLLOW; O_NONBLOCK keeps the open from waiting on a FIFO.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (entry.directory ? O_DIRECTORY : 0);
    const int fd = openat(targetFd, name.c_str(), flags);
    if (fd < 0) return false;
    bool ok = finish(fd, entry.name, entry.mode, entry.directory);
    if (ok && entry.modified) {
      // The first time is the access time, set to now; the second is the modification time given
      // to defer().
      const struct timespec times[2] = {{0, UTIME_NOW}, *entry.modified};
      ok = futimens(fd, times) == 0;
    }
    // close() may change errno, and the caller should see the error of the step that failed.
    const int error = errno;
    close(fd);
    errno = error;
    if (!ok) return false;
  }
  deferred_.clear();
  return true;
}

void AttributeRestore::finishFolder(int targetFd) {
  const AttributeList& attributes = table_.folder();
  if (attributes.empty() && !inherited_) return;
  // The returned bits are not needed, as the mode is set to 0700 right below.
  apply(targetFd, std::string(), attributes.empty() ? nullptr : &attributes, true, 0700);
  // Private until it has its name: the mask an ACL has now shuts out every named entry.
  fchmod(targetFd, 0700);
}

}  // namespace qelvarin
