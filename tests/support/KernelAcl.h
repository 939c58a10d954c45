#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelvarin::test {

// One entry of an ACL as the kernel stores it in system.posix_acl_access or _default.
struct AclItem {
  std::uint16_t tag;  // 1 owner, 2 named user, 4 owning group, 8 named group, 0x10 mask, 0x20 other
  std::uint16_t perm;
  std::uint32_t id = 0xffffffff;
};

// The attribute's value in the kernel's encoding, entries in the order given.
inline std::string acl(const std::vector<AclItem>& items) {
  std::string value = {2, 0, 0, 0};
  for (const auto& item : items) {
    for (unsigned v : {unsigned(item.tag), unsigned(item.perm)}) {
      value.push_back(static_cast<char>(v & 0xff));
      value.push_back(static_cast<char>(v >> 8));
    }
    for (int i = 0; i < 4; ++i) value.push_back(static_cast<char>(item.id >> (8 * i) & 0xff));
  }
  return value;
}

}  // namespace qelvarin::test
