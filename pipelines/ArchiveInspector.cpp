#include "pipelines/ArchiveInspector.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "pipelines/EntryChecks.h"
#include "pipelines/EntryPathCheck.h"
#include "pipelines/Utf8LocaleScope.h"
#include "pipelines/ZipStreamCheck.h"

namespace qelvarin {

namespace {

using Result = ZipExtractor::Result;

// A digest of the entries' sizes in order, to tell that the central directory lists as many
// entries as there were, each of the size whose data was read. (An unlock takes the names from the
// central directory alone, and so do these checks.)
class EntrySequence {
 public:
  EntrySequence() { crypto_generichash_init(&state_, nullptr, 0, kBytes); }
  void add(std::uint64_t size) {
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(size >> (8 * i));
    crypto_generichash_update(&state_, sizeBytes, sizeof sizeBytes);
    ++count_;
  }
  std::array<unsigned char, 32> finish() {
    std::array<unsigned char, kBytes> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
  }
  std::uint64_t count() const { return count_; }

 private:
  static constexpr std::size_t kBytes = 32;
  crypto_generichash_state state_{};
  std::uint64_t count_ = 0;
};

// Data that is only checked goes nowhere.
struct Discard {
  bool write(const char*, std::size_t) { return true; }
  bool finish() { return true; }
};

struct Counted {
  std::uint64_t bytes = 0;
  void advance(std::uint64_t more) { bytes += more; }
};

// The archive's bytes, each passed to the directory check as it is taken, whoever takes it.
struct Source {
  ChunkChannel& channel;
  ZipStreamCheck directory;

  std::string_view next() {
    const std::string_view batch = channel.next();
    directory.feed(batch);
    return batch;
  }
  // Whether the archive reads the same by its central directory as by its local headers, once the
  // rest of it has passed.
  bool consistent() {
    while (!next().empty()) {
    }
    return directory.finish();
  }
};

la_ssize_t readChannel(struct archive*, void* data, const void** block) {
  const std::string_view batch = static_cast<Source*>(data)->next();
  *block = batch.data();
  return static_cast<la_ssize_t>(batch.size());
}

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

void addSaturating(std::uint64_t& sum, std::uint64_t more) {
  sum = more > UINT64_MAX / 4 - sum ? UINT64_MAX / 4 : sum + more;
}

// Everything from offset on, as far as it goes: the few bytes of an archive without entries.
bool wholeStreamFrom(Source& source, std::uint64_t offset, std::size_t most, std::string& bytes) {
  if (!source.channel.keptSince(offset, bytes)) return false;
  while (bytes.size() <= most) {
    const std::string_view more = source.next();
    if (more.empty()) return true;
    bytes.append(more);
  }
  return false;
}

}  // namespace

ArchiveInspector::Outcome ArchiveInspector::inspect(ChunkChannel& channel, std::uint64_t blockSize,
                                                    const OnEntry& onEntry) {
  Utf8LocaleScope utf8;
  if (blockSize == 0) blockSize = 4096;
  Outcome outcome;
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(),
                                                                   archive_read_free);
  Source source{channel, {}};
  // An archive that reads two ways is damaged, whatever else is wrong with it, as it is to an
  // unlock; the rest of the stream is read for the verdict.
  auto finish = [&](Result result) {
    if (!source.consistent()) result = Result::Damaged;
    channel.abandon();
    outcome.result = result;
    return outcome;
  };
  if (!reader) return finish(Result::CannotOpen);
  // The streaming reader needs no seeking back: the archive is read once, as it is unsealed.
  archive_read_support_format_zip_streamable(reader.get());
  archive_read_set_read_callback(reader.get(), readChannel);
  archive_read_set_callback_data(reader.get(), &source);
  // An archive without entries is only its end record, which the reader may not take for a ZIP
  // file: then it is read whole (it is a few bytes) and judged as an unlock judges it.
  constexpr std::size_t kMostEmpty = 22 + 256;
  auto emptyArchive = [&] {
    std::string bytes;
    outcome.empty = wholeStreamFrom(source, 0, kMostEmpty, bytes) && isEmptyZipBytes(bytes);
    return finish(outcome.empty ? Result::Ok : Result::CannotOpen);
  };
  if (archive_read_open1(reader.get()) != ARCHIVE_OK) return emptyArchive();

  // The data of every entry, in the order of the local headers.
  EntrySequence streamed;
  while (true) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return finish(Result::Damaged);
    // A local header need not declare the size (it may follow the data). Nothing is written, so
    // the data is read to its end first: a file that breaks off or fails its CRC is damaged, as it
    // is when an unlock reads it, and only a whole one that holds more than it declared is refused
    // for that.
    Discard discard;
    Counted counted;
    const Result copied =
        copyData(reader.get(), discard, UINT64_MAX, counted, [] { return Result::Damaged; });
    if (copied != Result::Ok) return finish(copied);
    if (archive_entry_size_is_set(entry) &&
        counted.bytes >
            static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)))) {
      return finish(Result::Oversized);
    }
    streamed.add(counted.bytes);
  }
  // The streaming reader stops where the central directory begins.
  const auto directoryStart = static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), 0));
  if (streamed.count() == 0) return emptyArchive();

  std::string start;
  if (!channel.keptSince(directoryStart, start)) return finish(Result::Damaged);
  EntrySequence listed;
  EntryPathCheck check;
  Result refused = Result::Ok;
  auto onHeader = [&](const CentralEntry& header) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(
        archive_entry_new(), archive_entry_free);
    archive_entry_copy_pathname(entry.get(), header.name.c_str());
    archive_entry_set_mode(entry.get(), header.mode);
    // A link's target is its data, which passed above.
    if ((header.mode & S_IFMT) == S_IFLNK) archive_entry_copy_symlink(entry.get(), "?");
    if (header.name.find('\0') != std::string::npos || !entryIsSafe(check, entry.get())) {
      refused = Result::UnsafeEntry;
      return false;
    }
    listed.add(header.size);
    ++outcome.entries;
    if ((header.mode & S_IFMT) == S_IFDIR) addSaturating(outcome.diskBytes, blockSize);
    if ((header.mode & S_IFMT) == S_IFREG) {
      addSaturating(outcome.bytes, header.size);
      addSaturating(outcome.diskBytes, roundUp(header.size, blockSize));
    }
    if (onEntry) onEntry(header);
    return true;
  };
  CentralDirectory directory;
  bool read = directory.feed(start, onHeader);
  while (read && !directory.ended()) {
    const std::string_view more = source.next();
    if (more.empty()) break;
    read = directory.feed(more, onHeader);
  }
  if (refused != Result::Ok) return finish(refused);
  if (!read || !directory.ended() || listed.count() != streamed.count() ||
      listed.finish() != streamed.finish()) {
    return finish(Result::Damaged);
  }
  return finish(Result::Ok);
}

}  // namespace qelvarin
