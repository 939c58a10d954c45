/*
 * Builds, seals and checks the fixed-size cleartext header of a layer file and turns a password
 * into the keys that go with it. A writer derives keys from a fresh salt and parameters, fills in
 * the start of the header, places the stream header, then seals. A reader goes the other way:
 * checkHeader yields the parameters, deriveKeys uses them with the stored salt, and macMatches
 * tells whether the password fits. The only shared state is the atomic flag that selects the cheap
 * derivation.
 */
#include "container/LayerHeader.h"

#include <atomic>
#include <cstring>

#include "container/Gb18030.h"

namespace qelvarin {

namespace {
// Read by key derivations that run on threads of their own.
std::atomic<bool> gFastKdf = false;
}  // namespace

void setFastKdfForTesting(bool fast) {
  gFastKdf = fast;
}

namespace layer {

namespace {

// The context and both subkey ids feed the derivation: changing one yields other keys, so existing
// files no longer open.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'Q', 'L', 'V', 'N', 'K', 'E', 'Y', 'S'};
constexpr std::uint64_t kMacSubkeyId = 1;
constexpr std::uint64_t kStreamSubkeyId = 2;

// Low byte first on every machine: 131072 (0x00020000) is stored as 00 00 02 00.
void putU32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t getU32(std::string_view in, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A null key with length 0 gives the plain hash; out needs room for 32 bytes.
void blake2b(unsigned char* out, std::string_view data, const unsigned char* key,
             std::size_t keyLength) {
  crypto_generichash(out, 32, bytesOf(data), data.size(), key, keyLength);
}

}  // namespace

// Both choices must stay within the limits of checkHeader, or files written with them would be
// refused on reading.
KdfParams defaultKdfParams() {
  if (gFastKdf) return {1, crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024};
  return {3, 128 * 1024};
}

// On failure keys is left unwritten, so the caller must not use it.
bool deriveKeys(std::string_view password, const unsigned char* salt, const KdfParams& params,
                Keys& keys) {
  SecretString bytes;
  appendGb18030(password, bytes);
  unsigned char master[crypto_kdf_KEYBYTES];
  int rc = crypto_pwhash(master, sizeof master, bytes.data(), bytes.size(), salt, params.ops,
                         std::size_t{params.memKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) {
    // The parameters were checked beforehand, so the only way left to fail is memory.
    sodium_memzero(master, sizeof master);
    return false;
  }
  crypto_kdf_derive_from_key(keys.mac, sizeof keys.mac, kMacSubkeyId, kKdfContext, master);
  crypto_kdf_derive_from_key(keys.stream, sizeof keys.stream, kStreamSubkeyId, kKdfContext, master);
  sodium_memzero(master, sizeof master);
  return true;
}

void writeHeaderStart(std::string& header, int revision, const KdfParams& params,
                      const unsigned char* salt) {
  header.assign(kHeaderSize, '\0');
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  header[kRevisionOffset] = static_cast<char>(revision);
  header[kKdfOffset] = static_cast<char>(kKdfArgon2id);
  putU32(header, kOpsOffset, params.ops);
  putU32(header, kMemOffset, params.memKiB);
  std::memcpy(header.data() + kSaltOffset, salt, crypto_pwhash_SALTBYTES);
}

// The MAC goes in first because the checksum covers it too; the header must already have its full
// size.
void seal(std::string& header, const Keys& keys) {
  auto* out = reinterpret_cast<unsigned char*>(header.data());
  blake2b(out + kMacOffset, std::string_view(header).substr(0, kMacOffset), keys.mac,
          sizeof keys.mac);
  blake2b(out + kChecksumOffset, std::string_view(header).substr(0, kChecksumOffset), nullptr, 0);
}

LayerError checkHeader(std::string_view header, int revision, KdfParams& params) {
  // The size test guards the reads after it. Eight bytes give NotLayerFile; nine matching ones
  // pass here and end as Damaged below.
  if (header.size() < kIdentitySize ||
      std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0 ||
      static_cast<unsigned char>(header[kRevisionOffset]) != revision) {
    return LayerError::NotLayerFile;
  }
  if (header.size() < kHeaderSize) return LayerError::Damaged;
  unsigned char checksum[32];
  blake2b(checksum, header.substr(0, kChecksumOffset), nullptr, 0);
  if (sodium_memcmp(checksum, bytesOf(header) + kChecksumOffset, sizeof checksum) != 0) {
    return LayerError::Damaged;
  }
  // An intact checksum over impossible parameters is a forged header, not ours.
  params.ops = getU32(header, kOpsOffset);
  params.memKiB = getU32(header, kMemOffset);
  // params is already filled when this refuses, so use it only after None.
  if (static_cast<unsigned char>(header[kKdfOffset]) != kKdfArgon2id ||
      params.ops < crypto_pwhash_argon2id_OPSLIMIT_MIN || params.ops > kMaxOps ||
      params.memKiB < crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024 || params.memKiB > kMaxMemKiB) {
    return LayerError::Damaged;
  }
  return LayerError::None;
}

// Needs a full-size header, so call it after checkHeader returned None.
bool macMatches(std::string_view header, const Keys& keys) {
  unsigned char mac[32];
  blake2b(mac, header.substr(0, kMacOffset), keys.mac, sizeof keys.mac);
  return sodium_memcmp(mac, bytesOf(header) + kMacOffset, sizeof mac) == 0;
}

}  // namespace layer
}  // namespace qelvarin
