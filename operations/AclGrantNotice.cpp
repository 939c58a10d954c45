/*
 * Turns restored ACL grants into Chinese text for a notice. message() passes the folder and the
 * pairs built by items() to the shared wording, and items() has describe() word each grant from
 * the system's user or group name and the permission bits.
 */
#include "operations/AclGrantNotice.h"

#include <grp.h>
#include <pwd.h>

#include "operations/OperationTexts.h"

namespace qelvarin {

namespace {

// The name of a user or group, or nothing when the system knows none.
std::string principalName(bool group, std::uint32_t id) {
  // The lookup stores the strings that entry points to in this buffer, so the name is copied into
  // the result before the buffer goes. An entry that does not fit makes the lookup fail and counts
  // as having no name.
  std::vector<char> buffer(16384);
  if (group) {
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
      return found->gr_name;
    }
    return {};
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  return {};
}

std::string permissionsText(unsigned permissions) {
  std::string text;
  // The order fixes the wording: 6 gives "读、写", 5 gives "读、执行", and 0 matches nothing and becomes
  // "没有权限".
  for (const auto& [bit, word] : {std::pair{4u, "读"}, {2u, "写"}, {1u, "执行"}}) {
    if (!(permissions & bit)) continue;
    text += (text.empty() ? "" : "、") + std::string(word);
  }
  return text.empty() ? "没有权限" : text;
}

}  // namespace

std::string AclGrantNotice::describe(const AclGrantRestored& restored) {
  const AclGrant& grant = restored.grant;
  const std::string name = principalName(grant.group, grant.id);
  // Without a name the number stands alone, as in "用户 1001".
  const std::string who = std::string(grant.group ? "组" : "用户") +
                          (name.empty() ? " " + std::to_string(grant.id)
                                        : "“" + name + "”（" + std::to_string(grant.id) + "）");
  return (restored.inherited ? "其中新建的项继承：" : "") + who + "：" +
         permissionsText(grant.permissions);
}

std::vector<std::pair<std::string, std::string>> AclGrantNotice::items(
    const std::vector<AclGrantRestored>& grants) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& grant : grants) items.emplace_back(grant.entry, describe(grant));
  return items;
}

std::string AclGrantNotice::message(const std::string& folder,
                                    const std::vector<AclGrantRestored>& grants) {
  if (grants.empty()) return {};
  return texts::grantsToOthers(folder, items(grants));
}

}  // namespace qelvarin
