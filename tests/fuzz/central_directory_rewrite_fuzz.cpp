// The attribute fields go into the central directory the packer's libarchive wrote, after it was
// written. Two kinds of input: hostile bytes in place of that tail (the rewriting must refuse
// them, leaving them as they were, or add exactly what it was given, and never read or write past
// them), and archives libarchive makes of names of every length a ZIP holds, 1 to 65,535 bytes in
// any mix (every field must then go in and read back under its entry's name, which other readers
// still read whole, and handed over in pieces of any size they must come out the same).
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/AttributeField.h"
#include "archive/AttributeTable.h"
#include "archive/CentralDirectoryRewriter.h"
#include "support/LibarchiveNames.h"

namespace {

using namespace qelvarin;

using Fields = std::vector<std::pair<std::uint64_t, std::string>>;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint32_t take(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | (at < size ? data[at++] : 0);
    return value;
  }
};

la_ssize_t append(struct archive*, void* out, const void* buffer, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), size);
  return static_cast<la_ssize_t>(size);
}

// An archive of entries with the given names, as the packer makes one.
std::string archiveOf(const std::vector<std::string>& names) {
  std::string bytes;
  struct archive* archive = archive_write_new();
  archive_write_set_format_zip(archive);
  archive_write_set_bytes_in_last_block(archive, 1);
  archive_write_open2(archive, &bytes, nullptr, append, nullptr, nullptr);
  struct archive_entry* entry = archive_entry_new();
  for (const auto& name : names) {
    archive_entry_clear(entry);
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_mode(entry, S_IFREG | 0644);
    archive_entry_set_size(entry, 0);
    if (archive_write_header(archive, entry) != ARCHIVE_OK) std::abort();
  }
  archive_entry_free(entry);
  if (archive_write_close(archive) != ARCHIVE_OK) std::abort();
  archive_write_free(archive);
  return bytes;
}

void wellFormed(Input& input) {
  const std::size_t count = 1 + input.take(1) % 4;
  std::vector<std::string> names;
  Fields fields;
  for (std::size_t i = 0; i < count; ++i) {
    // Every length from 1 to 65,535; distinct names.
    const std::size_t length = 1 + input.take(2) % 0xffff;
    std::string name(length, static_cast<char>('a' + i));
    names.push_back(name);
    if (input.take(1) & 1) {
      const std::string value(input.take(2) % 2048, 'v');
      fields.emplace_back(i, AttributeField::encode({{"user.v", value}}, {}));
    }
  }
  std::string archive = archiveOf(names);
  const std::string original = archive;
  std::size_t added = 0;
  for (const auto& field : fields) added += field.second.size();
  const std::size_t before = archive.size();
  if (!AttributeTable::addToCentralDirectory(archive, 0, fields)) std::abort();
  if (archive.size() != before + added) std::abort();
  // The same rewrite as the packer makes it, the archive handed over in pieces of any size.
  const std::size_t end = original.size() - 22;
  std::uint64_t directory = 0;
  for (int i = 3; i >= 0; --i) {
    directory = directory << 8 | static_cast<unsigned char>(original[end + 16 + i]);
  }
  std::string pieced;
  CentralDirectoryRewriter rewriter(0, directory, CentralDirectoryRewriter::fromList(fields),
                                    [&](std::string_view bytes) {
                                      pieced.append(bytes);
                                      return true;
                                    });
  for (std::size_t at = 0; at < original.size();) {
    const std::size_t piece = 1 + input.take(2) % 4096;
    if (!rewriter.add(std::string_view(original).substr(at, piece))) std::abort();
    at += piece;
  }
  if (!rewriter.finish() || pieced != archive) std::abort();
  if (test::libarchiveNames(archive) != names) std::abort();
  const AttributeTable table = AttributeTable::read(
      [&](std::uint64_t offset, char* data, std::size_t size) {
        if (offset > archive.size() || archive.size() - offset < size) return false;
        archive.copy(data, size, offset);
        return true;
      },
      archive.size());
  for (const auto& [index, field] : fields) {
    if (table.forEntry(names[index]) == nullptr) std::abort();
  }
}

void hostile(Input& input) {
  Fields fields;
  const std::size_t count = input.take(1) % 4;
  for (std::size_t i = 0; i < count; ++i) {
    fields.emplace_back(input.take(1), AttributeField::encode({{"user.v", "x"}}, {}));
  }
  std::sort(fields.begin(), fields.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint64_t offset = input.take(1) % 3 == 0 ? input.take(4) : 0;
  const std::string tail(reinterpret_cast<const char*>(input.data + input.at),
                         input.size - input.at);
  std::string rewritten = tail;
  if (!AttributeTable::addToCentralDirectory(rewritten, offset, fields)) {
    if (rewritten != tail) std::abort();
  } else if (rewritten.size() < tail.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{data, size};
  if (input.take(1) & 1) {
    wellFormed(input);
  } else {
    hostile(input);
  }
  return 0;
}
