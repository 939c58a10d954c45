#pragma once

#include <string>
#include <string_view>

#include "operations/Outcome.h"
#include "operations/WindowPort.h"

namespace qelvarin {

// Seals the archive of a container again under a new password, without its plaintext ever
// reaching the disk: every chunk is unsealed, checked and sealed again as it passes, into a fresh
// private file beside the container. That file takes the container's name only once it is
// complete, on the disk and the archive's digest proved it the one that was sealed; the old
// container stays whole until then, so a crash leaves one of the two, each opening with its own
// password. The outcomes are an unlock's (a wrong password, a damaged container),
// and a stop before the rename removes the new file and leaves the old one as it was.
//
// The new file is named container + "新" (or the first free "-2", "-3", ... after it).
// Returns what to tell, in order.
Outcomes changePassword(WindowPort& window, const std::string& container,
                        std::string_view oldPassword, std::string_view newPassword);
// The same, told through `window`; true once the password is changed.
bool changeContainerPassword(WindowPort& window, const std::string& container,
                             std::string_view oldPassword, std::string_view newPassword);

}  // namespace qelvarin
