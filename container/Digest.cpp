/*
 * Computes MD5 digests as lowercase hexadecimal text, in one call for a password and through an
 * incremental OpenSSL context for other data.
 */
#include "container/Digest.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "container/Gb18030.h"

namespace qelvarin {

namespace {

// The template serves std::string and SecretString alike, so the password's digest need not pass
// through an ordinary string. The high half of a byte comes first: 0xAF gives "af".
template <typename Text>
void appendHex(const unsigned char* bytes, unsigned length, Text& hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  hex.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  Md5Stream stream;
  stream.update(bytes);
  return stream.finishHex();
}

// An OpenSSL failure yields empty text, not a partial digest; the raw digest on the stack is wiped
// either way.
SecretString passwordDigest(std::string_view password) {
  SecretString bytes;
  appendGb18030(password, bytes);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  SecretString hex;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) == 1) {
    appendHex(digest, length, hex);
  }
  sodium_memzero(digest, sizeof digest);
  return hex;
}

Md5Stream::Md5Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
}

Md5Stream::~Md5Stream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Md5Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Md5Stream::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length);
  // A finalised context takes no more data, so it is started again here and the next update begins
  // a new digest.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
  std::string hex;
  appendHex(digest, length, hex);
  return hex;
}

}  // namespace qelvarin
