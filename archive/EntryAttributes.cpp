/*
 * Decides which extended attributes travel with an entry, reads them from an open descriptor, and
 * judges ACLs in the kernel's binary form. The ACL functions work on raw bytes through the small
 * decoders at the top, which check no bounds: wellFormedAcl() has to accept a value before its
 * entries are walked, and the other two ACL methods call it first. Nothing is kept between calls.
 */
#include "archive/EntryAttributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>

namespace qelvarin {

namespace {

constexpr std::string_view kUserPrefix = "user.";
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
constexpr std::uint32_t kAclVersion = 2;

enum AclTag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};

// Each byte goes through unsigned char first: where char is signed, a byte of 0x80 or more would
// otherwise spread ones over the higher bytes. The caller makes sure that at + 3 is inside the
// value.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

// Entries follow the 4-byte header, 8 bytes each: entry 2 starts at 4 + 2 * 8 = 20, with its tag
// at 20, permissions at 22 and id at 24.
AclEntry aclEntry(std::string_view value, std::size_t index) {
  const std::size_t at = kAclHeader + index * kAclEntry;
  return {le16(value, at), le16(value, at + 2), le32(value, at + 4)};
}

// Needs a value no shorter than the header, or the unsigned subtraction wraps round. 28 bytes give
// (28 - 4) / 8 = 3 entries.
std::size_t aclEntries(std::string_view value) {
  return (value.size() - kAclHeader) / kAclEntry;
}

bool gotten(ssize_t length, std::string& buffer) {
  if (length < 0) return false;
  buffer.resize(static_cast<std::size_t>(length));
  return true;
}

}  // namespace

bool EntryAttributes::carried(std::string_view name) {
  // The prefix alone, with nothing after it, is not a name that travels.
  return (name.size() > kUserPrefix.size() && name.substr(0, kUserPrefix.size()) == kUserPrefix) ||
         name == kAccessAcl || name == kDefaultAcl;
}

bool EntryAttributes::restorable(std::string_view name, bool directory) {
  if (name.size() > 255 || name.find('\0') != std::string_view::npos) return false;
  return name == kDefaultAcl ? directory : carried(name);
}

bool EntryAttributes::read(int fd, AttributeList& out) {
  ssize_t length = flistxattr(fd, nullptr, 0);
  // A file system that knows no extended attributes counts as success with nothing to add; other
  // errors fall through to the loop, which returns false.
  if (length == 0 || (length < 0 && (errno == ENOTSUP || errno == ENOSYS))) return true;
  std::string names;
  // The list may grow between the two calls; a few tries, then it is read as it stands.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (length < 0) return false;
    names.resize(static_cast<std::size_t>(length) + 256);
    length = flistxattr(fd, names.data(), names.size());
    if (length >= 0 || errno != ERANGE) break;
    length = flistxattr(fd, nullptr, 0);
  }
  if (!gotten(length, names)) return false;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (!carried(name)) continue;
    // The buffer has room for the largest value, so one call is enough without asking for the size
    // first; gotten() then cuts it to the length read.
    value.resize(kLargestValue);
    ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ENODATA) continue;  // removed since it was listed
    if (!gotten(got, value)) return false;
    out.push_back({name, value});
  }
  return true;
}

bool EntryAttributes::wellFormedAcl(std::string_view value) {
  // The shortest ACL has owner, owning group and other: 4 + 3 * 8 = 28 bytes. The length is tested
  // before the version is read, so le32() stays in bounds.
  if (value.size() < kAclHeader + 3 * kAclEntry || (value.size() - kAclHeader) % kAclEntry != 0 ||
      le32(value, 0) != kAclVersion) {
    return false;
  }
  const std::size_t count = aclEntries(value);
  if (count > kMostAclEntries) return false;
  // The kernel's order: owner, named users by id, owning group, named groups by id, mask, other.
  std::uint16_t lastTag = 0;
  std::uint32_t lastId = 0;
  int owners = 0, groups = 0, others = 0, masks = 0, named = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const AclEntry entry = aclEntry(value, i);
    if (entry.perm > 7) return false;
    switch (entry.tag) {
      case kUserObj:
        ++owners;
        break;
      case kGroupObj:
        ++groups;
        break;
      case kMask:
        ++masks;
        break;
      case kOther:
        ++others;
        break;
      case kUser:
      case kGroup:
        ++named;
        // Ids must rise strictly within a run of one tag, which also rules out duplicates: users
        // 1000, 1000 are refused, as are 1001, 1000. The first entry of a run is not compared.
        if (entry.tag == lastTag && entry.id <= lastId) return false;
        lastId = entry.id;
        break;
      default:
        return false;
    }
    // The tag values rise in the kernel's order, so one comparison checks it; lastTag starts at 0,
    // below every known tag.
    if (entry.tag < lastTag) return false;
    if (entry.tag == lastTag && entry.tag != kUser && entry.tag != kGroup) return false;
    lastTag = entry.tag;
  }
  return owners == 1 && groups == 1 && others == 1 && masks <= 1 && (named == 0 || masks == 1);
}

bool EntryAttributes::aclDeniesMoreThanMode(std::string_view value, mode_t mode) {
  if (!wellFormedAcl(value)) return false;
  const std::uint16_t groupBits = (mode >> 3) & 7;
  const std::uint16_t wanted = groupBits | (mode & 7);
  std::uint16_t mask = 7;
  // The mask comes after the named entries it limits, so it is looked up in a pass of its own.
  // Without one, 7 leaves the permissions as they are.
  for (std::size_t i = 0; i < aclEntries(value); ++i) {
    const AclEntry entry = aclEntry(value, i);
    if (entry.tag == kMask) mask = entry.perm;
  }
  for (std::size_t i = 0; i < aclEntries(value); ++i) {
    const AclEntry entry = aclEntry(value, i);
    const std::uint16_t effective = entry.perm & mask;
    // With mode 0640 wanted is 4 | 0 = 4: a named user with 6 under a mask of 4 keeps 4 and
    // passes, while one with 0 makes the answer true.
    if ((entry.tag == kUser || entry.tag == kGroup) && (effective & wanted) != wanted) return true;
    if (entry.tag == kGroupObj && (effective & groupBits) != groupBits) return true;
  }
  return false;
}

std::vector<AclGrant> EntryAttributes::namedEntries(std::string_view value) {
  std::vector<AclGrant> named;
  if (!wellFormedAcl(value)) return named;
  for (std::size_t i = 0; i < aclEntries(value); ++i) {
    const AclEntry entry = aclEntry(value, i);
    if (entry.tag == kUser || entry.tag == kGroup) {
      named.push_back({entry.tag == kGroup, entry.id, entry.perm & 07u});
    }
  }
  return named;
}

}  // namespace qelvarin
