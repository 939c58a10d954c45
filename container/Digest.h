#pragma once

#include <string>
#include <string_view>

#include "container/SecretString.h"

namespace qelvarin {

// MD5 as 32 lowercase hexadecimal characters.
std::string md5Hex(std::string_view bytes);

// MD5 of the GB18030 bytes of a password, as hexadecimal text in wiped memory (the digest stands
// for the password).
SecretString passwordDigest(std::string_view password);

class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void update(std::string_view bytes);
  std::string finishHex();

 private:
  void* ctx_;
};

}  // namespace qelvarin
