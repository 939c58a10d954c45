#pragma once

#include <optional>
#include <string_view>

#include "archive/EntryPathCheck.h"
#include "archive/ExtractResult.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {

// The checks every entry of an archive passes whatever is done with it (written to disk, only
// verified, listed), so that unpacking, checking and listing a container refuse the same entries.

// Whether bytes are a whole ZIP file without entries: only its end record, possibly with a comment
// (an empty folder packs into exactly that).
bool isEmptyZipBytes(std::string_view bytes);

// The kind an entry is made as, from its mode; nothing for a kind that is never made (a device, a
// pipe, a socket).
std::optional<EntryPathCheck::Kind> entryKind(const CentralEntry& entry);

// Checks one entry as it will be made, from its central record: its kind, a link's target length
// (its data: 1 to EntryDataCheck::kLongestTarget bytes), and its name, exactly the bytes that will
// be created (EntryPathCheck). Ok or UnsafeEntry.
ExtractResult checkEntry(EntryPathCheck& check, const CentralEntry& entry);

}  // namespace qelvarin
