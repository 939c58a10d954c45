#pragma once

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zip/ZipRecords.h"

namespace qelvarin {

// ZipDirectoryCheck for an archive that streams past once and is kept nowhere: it reaches the same
// verdict on the same bytes. It walks the local headers as they pass (the data of an entry whose
// sizes follow it ends where its header says, or when the header says nothing, at the first data
// descriptor that names its own offset), and sums up each
// entry as its local header, data and descriptor describe it; the central directory at the end is
// summed up the same way, record by record, and the two sums must be equal. Memory does not grow
// with the archive: a header or record at a time, two digests, and one bit per entry.
class ZipStreamCheck {
 public:
  // Sees what passes, as it passes: each entry's data between its header and its end, and each
  // record of the central directory.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void entryBegins(const zip::Local& local) = 0;
    virtual void entryData(std::string_view bytes) = 0;
    // The checksum and size the header or descriptor gives for the data.
    virtual void entryEnds(std::uint32_t crc, std::uint64_t size) = 0;
    // A record that passed zip::parseRecord, whole at p.
    virtual void record(const char* p, const zip::Record& record) = 0;
  };

  explicit ZipStreamCheck(Observer* observer = nullptr);
  // The archive's next bytes, in order.
  void feed(std::string_view bytes);
  // Every byte was fed: whether the archive reads the same both ways.
  bool finish();
  // The entries walked so far.
  std::uint64_t entries() const { return entries_; }

 private:
  enum class State { Header, Data, Descriptor, Scan, Directory, End64, End, Comment, Done, Broken };

  // Takes what held_ holds, now that it holds need_ bytes.
  void take();
  void takeHeader();
  void takeDirectory();
  void takeEnd();
  // Looks through `in`, the data of an entry whose sizes follow it, for its descriptor; returns the
  // bytes taken.
  std::size_t scan(std::string_view in);
  // Whether the descriptor at p, which stands at offset, names its own offset as the data's size.
  bool namesItself(const char* p, std::uint64_t offset) const;
  // Ends the entry with the descriptor at p, which named itself.
  void endWith(const char* p, std::uint64_t offset);
  void data(std::string_view bytes) {
    if (observer_ != nullptr && !bytes.empty()) observer_->entryData(bytes);
  }
  void endEntry(std::uint32_t crc, std::uint64_t compressed, std::uint64_t size);
  void expect(State state, std::size_t need);
  // An entry as one side describes it: the local header, data and descriptor, or the record.
  struct Summed {
    std::uint64_t headerOffset;
    std::string_view name;
    std::uint16_t flags;  // those that change the reading
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    // The maker's system and external attributes, where the local header named them.
    std::optional<std::pair<std::uint8_t, std::uint32_t>> attributes;
  };
  static void addEntry(crypto_generichash_state& sum, const Summed& entry);

  Observer* observer_;
  State state_ = State::Header;
  std::uint64_t position_ = 0;  // archive offset of the next byte fed
  std::string held_;            // a header, record or end record as far as it has come
  std::size_t need_ = 4;        // bytes held_ must hold to be taken
  std::string before_;          // the last 20 bytes of the directory's last record
  std::size_t endAt_ = 0;       // where in held_ the plain end record begins

  // The entry being walked.
  std::uint64_t headerOffset_ = 0;
  std::uint64_t dataStart_ = 0;  // archive offset of its data
  std::uint64_t dataLeft_ = 0;   // when its header gave its sizes
  std::string carry_;            // when they follow: the data's last bytes, a descriptor's start
  zip::Local local_;
  std::string localName_;

  std::uint64_t entries_ = 0;  // walked
  std::uint64_t records_ = 0;  // read from the directory
  std::uint64_t directoryStart_ = 0;
  std::uint64_t recordsEnd_ = 0;
  zip::Directory directory_;
  // Per entry: whether its local header named its attributes, which its record must then have.
  std::vector<bool> localAttributes_;
  crypto_generichash_state walked_{};
  crypto_generichash_state listed_{};
};

}  // namespace qelvarin
