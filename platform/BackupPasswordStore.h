#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvarin {

// Cost of the verifier that storeBackupPassword makes: Argon2id, 3 passes over 256 MiB.
struct VerifierCost {
  std::uint64_t passes = 3;
  std::uint64_t memoryBytes = std::uint64_t{256} << 20;
};

enum class StoreResult { Stored, NoLocation, CannotHash, CannotWrite };

// Replaces the stored backup password of the current user (the file backupPasswordFile() names)
// with a verifier of `password`: written to a fresh owner-only file beside it, made durable, then
// renamed over the old one, so the file is always either the old verifier or the new one.
StoreResult storeBackupPassword(std::string_view password, const VerifierCost& cost = {});

}  // namespace qelvarin
