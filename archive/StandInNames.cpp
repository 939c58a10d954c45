#include "archive/StandInNames.h"

#include "container/Gb18030.h"

namespace qelvarin {

namespace {

// The length of the UTF-8 sequence a lead byte begins, 1 for any other byte.
std::size_t sequenceLength(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

StandInNames::StandInNames(const std::vector<std::string>& siblings)
    : taken_(siblings.begin(), siblings.end()) {}

std::string StandInNames::escaped(const std::string& name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(name[at]));
    if (length <= name.size() - at && isWellFormedUtf8(std::string_view(name).substr(at, length))) {
      out.append(name, at, length);
      at += length;
      continue;
    }
    // Only one byte is consumed, so those after it are tried again as lead bytes: E4 41 becomes
    // "%E4A".
    const auto byte = static_cast<unsigned char>(name[at++]);
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string StandInNames::forName(const std::string& name) {
  if (isWellFormedUtf8(name)) return {};
  const std::string base = escaped(name);
  std::string standIn = base;
  // With "a%FF" and "a%FF~2" taken, n stops at 3 and gives "a%FF~3".
  for (unsigned n = 2; taken_.count(standIn) > 0; ++n) standIn = base + "~" + std::to_string(n);
  taken_.insert(standIn);
  return standIn;
}

}  // namespace qelvarin
