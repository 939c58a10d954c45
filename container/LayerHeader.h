#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "container/EncryptedFileLayer.h"

namespace qelvarin::layer {

// The cleartext header of a layer file, all integers little-endian:
//   0  magic "QLVNLAYR"          8
//   8  format revision            1   (the option value)
//   9  key derivation id          1   (2 = Argon2id v1.3)
//  10  passes (opslimit)          4
//  14  memory in KiB (memlimit)   4
//  18  salt                      16
//  34  secretstream header       24
//  58  MAC of bytes 0..57        32   keyed BLAKE2b under the MAC subkey: the password check
//  90  checksum of bytes 0..89   32   unkeyed BLAKE2b: tells damage from a wrong password
// 122  chunks of the secretstream, each 64 KiB of plaintext + 17 bytes, the last one shorter or
//      equal and tagged final.
inline constexpr std::array<char, 8> kMagic = {'Q', 'L', 'V', 'N', 'L', 'A', 'Y', 'R'};
inline constexpr std::size_t kRevisionOffset = 8;
inline constexpr std::size_t kKdfOffset = 9;
inline constexpr std::size_t kOpsOffset = 10;
inline constexpr std::size_t kMemOffset = 14;
inline constexpr std::size_t kSaltOffset = 18;
inline constexpr std::size_t kStreamHeaderOffset = 34;
inline constexpr std::size_t kMacOffset = 58;
inline constexpr std::size_t kChecksumOffset = 90;
inline constexpr std::size_t kHeaderSize = 122;
// The first bytes that identify a file as ours: the magic and the format revision.
inline constexpr std::size_t kIdentitySize = 9;

inline constexpr std::uint8_t kKdfArgon2id = crypto_pwhash_ALG_ARGON2ID13;
inline constexpr std::size_t kChunkSize = 64 * 1024;
inline constexpr std::size_t kSealedChunkSize =
    kChunkSize + crypto_secretstream_xchacha20poly1305_ABYTES;

// The strongest parameters a reader accepts: a crafted header cannot make it allocate more.
inline constexpr std::uint32_t kMaxOps = 8;
inline constexpr std::uint32_t kMaxMemKiB = 256 * 1024;

struct KdfParams {
  std::uint32_t ops = 0;
  std::uint32_t memKiB = 0;
};
KdfParams defaultKdfParams();  // the cheap one while setFastKdfForTesting(true) is in force

// The subkeys of one file, wiped when this goes away.
struct Keys {
  unsigned char mac[crypto_generichash_KEYBYTES];
  unsigned char stream[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  Keys() = default;
  ~Keys() {
    sodium_memzero(mac, sizeof mac);
    sodium_memzero(stream, sizeof stream);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
};

// Argon2id over the GB18030 bytes of the password, then the MAC and stream subkeys.
// Returns false only when the derivation could not get its memory.
bool deriveKeys(std::string_view password, const unsigned char* salt, const KdfParams& params,
                Keys& keys);

// Fills in the identity, parameters and salt; the stream header must be placed by the caller
// before seal() computes the MAC and the checksum.
void writeHeaderStart(std::string& header, int revision, const KdfParams& params,
                      const unsigned char* salt);
void seal(std::string& header, const Keys& keys);

// Classifies the first bytes of a file read for a given format revision. None means the header is
// intact and its parameters are acceptable; the MAC is checked separately, with the keys.
LayerError checkHeader(std::string_view header, int revision, KdfParams& params);
bool macMatches(std::string_view header, const Keys& keys);

}  // namespace qelvarin::layer
