#include "container/Gb18030.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace qelvarin {

namespace {

class Converter {
 public:
  Converter() : cd_(iconv_open("GB18030", "UTF-8")) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Bytes that are not valid UTF-8 pass through unchanged, so that two different inputs never
  // collapse into the same output (a password must not lose bytes on the way to the digest).
  std::string convert(std::string_view utf8) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    std::vector<char> buffer(utf8.size() * 2 + 16);
    while (inLeft > 0) {
      char* outPtr = buffer.data();
      std::size_t outLeft = buffer.size();
      std::size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer.data(), buffer.size() - outLeft);
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (an incomplete sequence at the end): keep the byte as it is.
      out.push_back(*in);
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence that ends at `end` (exclusive), at least 1.
std::size_t lastCharacterLength(std::string_view utf8, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
    --start;
  }
  unsigned char lead = static_cast<unsigned char>(utf8[start]);
  std::size_t expected = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
  if (expected != end - start) return 1;  // not a well-formed character: one byte at a time
  return end - start;
}

}  // namespace

std::string toGb18030(std::string_view utf8) {
  Converter converter;
  return converter.convert(utf8);
}

std::string dropLastGbkBytes(std::string_view utf8, std::size_t n) {
  Converter converter;
  std::size_t end = utf8.size();
  std::size_t dropped = 0;
  while (dropped < n && end > 0) {
    std::size_t length = lastCharacterLength(utf8, end);
    dropped += converter.convert(utf8.substr(end - length, length)).size();
    end -= length;
  }
  return std::string(utf8.substr(0, end));
}

std::size_t gbkLength(std::string_view utf8) {
  return toGb18030(utf8).size();
}

}  // namespace qelvarin
