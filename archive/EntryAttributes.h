#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarin {

// One extended attribute: its full name and its value as the kernel gives it.
struct Attribute {
  std::string name;
  std::string value;
};
using AttributeList = std::vector<Attribute>;

// A named user or group of an ACL, and what it may do (read 4, write 2, execute 1).
struct AclGrant {
  bool group = false;
  std::uint32_t id = 0;
  unsigned permissions = 0;
};

// The extended attributes that travel with a file or directory: the user's own (`user.*`: tags,
// ratings, comments, a download's origin) and the POSIX access and default ACLs, carried as the
// kernel encodes them in `system.posix_acl_access` and `system.posix_acl_default`. Attributes that
// grant privilege or belong to the machine (`security.*`: file capabilities, SELinux labels;
// `trusted.*`) are never read and never restored. Linux keeps no `user.*` attribute and no ACL on
// a symbolic link, so links carry none.
class EntryAttributes {
 public:
  static constexpr char kAccessAcl[] = "system.posix_acl_access";
  static constexpr char kDefaultAcl[] = "system.posix_acl_default";
  // No attribute value a Linux file system keeps is larger (XATTR_SIZE_MAX).
  static constexpr std::size_t kLargestValue = 64 * 1024;
  // A kernel-encoded ACL of more entries than this is refused; ext4 holds about 500 at most.
  static constexpr std::size_t kMostAclEntries = 1024;

  // Whether an attribute of this name travels at all, and whether it may be restored on an entry
  // of this kind (a default ACL only on a directory).
  static bool carried(std::string_view name);
  static bool restorable(std::string_view name, bool directory);

  // The carried attributes of the file or directory open as fd, appended to `out`: one
  // flistxattr, and nothing more when it lists none. A file system without extended attributes
  // has none; false only when they could not be read.
  static bool read(int fd, AttributeList& out);

  // Whether value is an ACL in the kernel's encoding (version 2, 8-byte entries) that a file
  // system would accept: each tag known, permissions within rwx, exactly one owner, owning group
  // and other entry, a mask wherever there are named users or groups, entries in order and no
  // name twice.
  static bool wellFormedAcl(std::string_view value);
  // Whether an access ACL kept someone out more than the mode alone does: a named user or group
  // whose effective permissions lack any that the group or others have by the mode, or an owning
  // group entry narrower than the group bits.
  static bool aclDeniesMoreThanMode(std::string_view value, mode_t mode);
  // The named users and groups of a well-formed ACL (none otherwise), in its order; their
  // permissions as the ACL gives them, before any mask.
  static std::vector<AclGrant> namedEntries(std::string_view value);
};

}  // namespace qelvarin
