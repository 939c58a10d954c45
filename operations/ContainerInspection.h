#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "operations/Outcome.h"
#include "operations/WindowPort.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {

// What a container holds, once every check passed.
struct ContainerSummary {
  std::uint64_t entries = 0;       // files, directories and links
  std::uint64_t bytes = 0;         // the sizes of the files
  std::uint64_t archiveBytes = 0;  // the sealed archive
  // The most room an unlock beside the container takes: the unsealed archive, and every file and
  // directory written out again; and the room there is, when the file system tells.
  std::uint64_t roomNeeded = 0;
  std::optional<std::uint64_t> roomAvailable;
};

// Reads the whole container with the password as an unlock does, and writes nothing anywhere:
// every chunk is authenticated, the archive's digest compared, and the archive read as it is
// unsealed (its structure, every entry's checks, each file's data against its size and CRC). The
// decryption and the entry checks run beside the digest, on the other core. onEntry is given every
// entry that passed its checks (on another thread, in the order of the archive's directory).
// Returns nothing once every check passed, otherwise what an unlock would tell; a stop tells its
// own.
Outcomes checkContainer(WindowPort& window, const std::string& container, std::string_view password,
                        const std::function<void(const CentralEntry&)>& onEntry,
                        ContainerSummary& summary);
// The same, told through `window`; true once every check passed.
bool inspectContainer(WindowPort& window, const std::string& container, std::string_view password,
                      const std::function<void(const CentralEntry&)>& onEntry,
                      ContainerSummary& summary);

}  // namespace qelvarin
