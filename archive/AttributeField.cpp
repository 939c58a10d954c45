/*
 * Writes, finds and reads the ZIP extra field that holds extended attributes. encode() builds a
 * whole field, header included, whereas decode() takes only the data that find() cuts out from
 * behind the header. Lengths read from the input are checked against the bytes left before they
 * are used, so input cut short ends in false rather than in a read past its end.
 */
#include "archive/AttributeField.h"

#include "zip/LittleEndian.h"

namespace qelvarin {

namespace {

constexpr std::size_t kFieldHeader = zip::kExtraHeaderBytes;

std::size_t itemSize(const Attribute& item) {
  // Target, name length, name, two bytes of value length, value: "user.a" with a 3-byte value
  // takes 1 + 1 + 6 + 2 + 3 = 13.
  return 1 + 1 + item.name.size() + 2 + item.value.size();
}

}  // namespace

std::string AttributeField::encode(const AttributeList& entry, const AttributeList& folder,
                                   std::size_t* left) {
  std::string data(1, static_cast<char>(kVersion));
  std::size_t skipped = 0;
  // ACLs go first: when not everything fits, what is left out is never what kept others out.
  auto add = [&](const AttributeList& items, std::uint8_t target, bool acls) {
    for (const auto& item : items) {
      if ((item.name.rfind("system.", 0) == 0) != acls) continue;
      if (item.name.empty() || item.name.size() > 255 || item.value.size() > 0xffff ||
          data.size() + itemSize(item) > kLargestData) {
        ++skipped;
        continue;
      }
      data.push_back(static_cast<char>(target));
      data.push_back(static_cast<char>(item.name.size()));
      data += item.name;
      appendLe(data, item.value.size(), 2);
      data += item.value;
    }
  };
  // The folder's own come first: they are fewer, and the folder has no other place to keep them.
  for (bool acls : {true, false}) {
    add(folder, 1, acls);
    add(entry, 0, acls);
  }
  if (left) *left = skipped;
  // Only the version byte is there, so no item was taken and no field is written.
  if (data.size() == 1) return {};
  std::string field;
  appendLe(field, kHeaderId, 2);
  appendLe(field, data.size(), 2);
  return field + data;
}

bool AttributeField::decode(std::string_view data, Decoded& out) {
  if (data.empty() || static_cast<std::uint8_t>(data[0]) != kVersion) return false;
  Decoded decoded;
  for (std::size_t at = 1; at < data.size();) {
    if (data.size() - at < 2) return false;
    const auto target = static_cast<std::uint8_t>(data[at]);
    const std::size_t nameLength = static_cast<unsigned char>(data[at + 1]);
    at += 2;
    // The 2 covers the value's length, which is read right after the name.
    if (target > 1 || nameLength == 0 || data.size() - at < nameLength + 2) return false;
    std::string_view name = data.substr(at, nameLength);
    at += nameLength;
    const std::size_t valueLength = le16(data.data() + at);
    at += 2;
    if (data.size() - at < valueLength) return false;
    std::string_view value = data.substr(at, valueLength);
    at += valueLength;
    // Skipped only after at has passed the value, so the next item is still read from its start.
    if (!EntryAttributes::carried(name) || name.find('\0') != std::string_view::npos) continue;
    (target == 0 ? decoded.entry : decoded.folder)
        .push_back({std::string(name), std::string(value)});
  }
  // Set only once the whole field has parsed; a false return leaves out untouched.
  out = std::move(decoded);
  return true;
}

bool AttributeField::find(std::string_view extra, std::string_view& data) {
  // at never passes the end, since size is checked before it is added, so the subtraction cannot
  // wrap.
  for (std::size_t at = 0; extra.size() - at >= kFieldHeader;) {
    const std::size_t id = le16(extra.data() + at + zip::ExtraAt::kId);
    const std::size_t size = le16(extra.data() + at + zip::ExtraAt::kSize);
    at += kFieldHeader;
    if (extra.size() - at < size) return false;
    if (id == kHeaderId) {
      data = extra.substr(at, size);
      return true;
    }
    at += size;
  }
  return false;
}

}  // namespace qelvarin
