#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvarin {

// The backup password of the current user, kept as an Argon2id verifier (the string that
// crypto_pwhash_str makes, one line) in $XDG_CONFIG_HOME/Qelvarin/backup-password, by default
// ~/.config/Qelvarin/backup-password. The program only reads the file, never writes it.

enum class BackupPasswordCheck {
  NotStored,  // no file, unreadable, malformed, or parameters above the caps
  Matches,
  Differs,
};

// Verifiers that ask for more than this are refused before any memory is taken for them.
inline constexpr std::uint64_t kMaxVerifierMemoryBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxVerifierPasses = 16;

// Where the verifier is looked for; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string backupPasswordFile();

// Checks a typed password (UTF-8, as typed) against the stored verifier.
BackupPasswordCheck checkBackupPassword(std::string_view password);

}  // namespace qelvarin
