/*
 * Checks a ZIP archive in one forward pass, fed in pieces of any size. feed drives a state
 * machine: headers, records and end records collect in held_ until need_ bytes are there and take
 * handles them, while entry data passes through without being collected whole. Each entry is
 * hashed into walked_ as its local header and data go by, and each central record into listed_.
 * Pieces must come in file order, and finish, called once after the last, compares the two hashes,
 * the counts and the directory's place. Broken is final.
 */
#include "zip/ZipStreamCheck.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "zip/LittleEndian.h"

namespace qelvarin {

using namespace zip;

namespace {

constexpr std::size_t kSum = 32;
constexpr auto kDescriptorSignature = signatureBytes(kDataDescriptor);

}  // namespace

// Both hashes start alike and without a key, so equal entries in equal order give equal sums. The
// observer may be null; each use tests for that.
ZipStreamCheck::ZipStreamCheck(Observer* observer) : observer_(observer) {
  crypto_generichash_init(&walked_, nullptr, 0, kSum);
  crypto_generichash_init(&listed_, nullptr, 0, kSum);
}

// Both sides must be hashed through here, or equal entries would not give equal sums. The name's
// length goes in before the name, so the bytes of one entry cannot be read as part of the next.
void ZipStreamCheck::addEntry(crypto_generichash_state& sum, const Summed& entry) {
  // The fixed fields in one piece, then the name: two updates an entry.
  unsigned char fields[9 * 8];
  // Adding 1 to the system keeps "no attributes" apart from system 0: none gives 0, system 0 gives
  // 1, system 3 gives 4.
  const std::uint64_t values[9] = {entry.headerOffset,
                                   entry.name.size(),
                                   entry.flags,
                                   entry.method,
                                   entry.crc,
                                   entry.compressed,
                                   entry.size,
                                   entry.attributes ? 1u + entry.attributes->first : 0u,
                                   entry.attributes ? entry.attributes->second : 0u};
  for (std::size_t v = 0; v < 9; ++v) {
    for (std::size_t i = 0; i < 8; ++i) {
      fields[v * 8 + i] = static_cast<unsigned char>(values[v] >> (8 * i));
    }
  }
  crypto_generichash_update(&sum, fields, sizeof fields);
  crypto_generichash_update(&sum, reinterpret_cast<const unsigned char*>(entry.name.data()),
                            entry.name.size());
}

// Leaves held_ alone: bytes already there count towards `need`, so a caller that starts a new item
// must have emptied it.
void ZipStreamCheck::expect(State state, std::size_t need) {
  state_ = state;
  need_ = need;
}

void ZipStreamCheck::feed(std::string_view in) {
  while (!in.empty()) {
    std::size_t used = 0;
    switch (state_) {
      case State::Broken:
        return;
      case State::Done:
        // Nothing may follow the end record's comment.
        state_ = State::Broken;
        return;
      case State::Data:
        // The minimum is taken in 64 bits, before the cast, so a large dataLeft_ is not cut short
        // where size_t is narrower.
        used = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, in.size()));
        data(in.substr(0, used));
        dataLeft_ -= used;
        position_ += used;
        if (dataLeft_ == 0) {
          if (local_.flags & kSizesAfterData) {
            expect(State::Descriptor, descriptorLength(local_.zip64));
          } else {
            endEntry(local_.crc, local_.compressed, local_.size);
          }
        }
        break;
      case State::Scan:
        // scan moves position_ itself, unlike the default case.
        used = scan(in);
        break;
      default:
        // Each step of take leaves need_ above the held size unless it ends in Broken or Done, so
        // at least one byte is used here.
        used = std::min(need_ - held_.size(), in.size());
        held_.append(in.data(), used);
        // Must come before take, whose steps count back from position_ to find where an item
        // began.
        position_ += used;
        while (held_.size() == need_ && state_ != State::Broken && state_ != State::Done) take();
        break;
    }
    in.remove_prefix(used);
  }
}

void ZipStreamCheck::take() {
  switch (state_) {
    case State::Header:
      takeHeader();
      break;
    case State::Directory:
      takeDirectory();
      break;
    case State::Descriptor: {
      // Where the header said the data ends.
      const std::string descriptor = std::move(held_);
      // A moved-from string has unspecified contents, and the next header needs held_ empty.
      held_.clear();
      const std::uint64_t offset = position_ - descriptor.size();
      // Reached when the header gave a compressed size as well: the descriptor standing at that
      // point must name the same size.
      if (le32(descriptor.data()) != kDataDescriptor || !namesItself(descriptor.data(), offset)) {
        state_ = State::Broken;
      } else {
        endWith(descriptor.data(), offset);
      }
      break;
    }
    default:
      takeEnd();
      break;
  }
}

void ZipStreamCheck::takeHeader() {
  // Runs up to three times for one header, told apart by need_: the signature, the fixed 30 bytes,
  // then the whole. A name of 5 bytes and 9 of extra fields raise need_ from 30 to 44.
  if (need_ == 4) {
    const std::uint32_t signature = le32(held_.data());
    if (signature == kLocalHeader) {
      need_ = kLocalBytes;
      return;
    }
    // The entries end where the directory, or an end record, begins.
    directoryStart_ = position_ - 4;
    state_ = State::Directory;
    // held_ still has the 4 signature bytes and need_ is still 4, so the directory step can judge
    // the same signature at once.
    takeDirectory();
    return;
  }
  if (need_ == kLocalBytes && localLength(held_.data()) > kLocalBytes) {
    need_ = localLength(held_.data());
    return;
  }
  headerOffset_ = position_ - held_.size();
  // parseLocal points local_.name into held_, which is emptied below. This copy keeps the name
  // alive until the next header, for the observer and for endEntry.
  localName_.assign(held_, kLocalBytes, localLength(held_.data()) - kLocalBytes);
  if (!parseLocal(held_.data(), local_)) {
    state_ = State::Broken;
    return;
  }
  local_.name = std::string_view(localName_.data(), le16(held_.data() + LocalAt::kNameLength));
  held_.clear();
  if (observer_ != nullptr) observer_->entryBegins(local_);
  dataStart_ = position_;
  // No size yet: the end has to be searched for. A size given along with the flag is instead read
  // by length and then checked against the descriptor, and an entry of size 0 without the flag
  // ends right here.
  if ((local_.flags & kSizesAfterData) && local_.compressed == 0) {
    carry_.clear();
    expect(State::Scan, 4);
  } else if (local_.compressed == 0) {
    endEntry(local_.crc, 0, local_.size);
  } else {
    dataLeft_ = local_.compressed;
    expect(State::Data, 4);
  }
}

// Looks for the descriptor that ends data of unknown length, and returns how many bytes of `in` it
// used. Bytes that might begin a descriptor wait in carry_, always fewer than a whole one;
// position_ already counts them.
std::size_t ZipStreamCheck::scan(std::string_view in) {
  const std::size_t length = descriptorLength(local_.zip64);
  // A descriptor that began in earlier bytes: looked at with as much of these as it needs. The
  // bytes before a possible descriptor are data; the rest waits until it is told.
  if (!carry_.empty()) {
    const std::size_t kept = carry_.size();
    const std::uint64_t keptStart = position_ - kept;
    std::string joint = carry_;
    joint.append(in.substr(0, length));
    for (std::size_t i = 0; i < kept; ++i) {
      const bool whole = joint.size() - i >= length;
      if (joint.size() - i >= 4 && joint.compare(i, 4, kDescriptorSignature.data(), 4) != 0)
        continue;
      // Too short to tell, which means `in` was shorter than a descriptor and is wholly in
      // `joint`. So all of it counts as used, and everything from i on is carried.
      if (!whole) {
        data(std::string_view(carry_).substr(0, i));
        carry_ = joint.substr(i);
        position_ += in.size();
        return in.size();
      }
      if (namesItself(joint.data() + i, keptStart + i)) {
        data(std::string_view(carry_).substr(0, i));
        endWith(joint.data() + i, keptStart + i);
        // The descriptor's first kept - i bytes came earlier. With 3 bytes kept, i at 0 and a
        // length of 16, 13 bytes of `in` are used.
        const std::size_t used = i + length - kept;
        position_ += used;
        return used;
      }
    }
    // No descriptor begins in the kept bytes, so they are data, and the search goes on from the
    // start of `in`.
    data(carry_);
    carry_.clear();
  }
  for (std::size_t from = 0;;) {
    const void* hit = memmem(in.data() + from, in.size() - from, kDescriptorSignature.data(), 4);
    const std::size_t at = hit == nullptr ? in.size() : static_cast<const char*>(hit) - in.data();
    if (hit == nullptr || in.size() - at < length) {
      // A signature may be cut by the end of the piece, so up to 3 bytes wait even without a hit:
      // of 100 bytes, 97 go on as data. A hit at 90 with a length of 16 keeps the last 10.
      const std::size_t keep =
          hit != nullptr ? in.size() - at : std::min<std::size_t>(3, in.size());
      data(in.substr(0, in.size() - keep));
      carry_.assign(in.substr(in.size() - keep));
      position_ += in.size();
      return in.size();
    }
    if (namesItself(in.data() + at, position_ + at)) {
      data(in.substr(0, at));
      endWith(in.data() + at, position_ + at);
      position_ += at + length;
      return at + length;
    }
    // The signature's bytes can occur inside the data, as in a stored ZIP file, so the search
    // resumes one byte further on.
    from = at + 1;
  }
}

// The data ends at the first descriptor that names its own offset as the data's size.
bool ZipStreamCheck::namesItself(const char* p, std::uint64_t offset) const {
  const char* sizes = p + DescriptorAt::kCompressed;
  // A 32-bit size is compared with the full distance, so it cannot match data of 4 GiB or more. If
  // data starts at 50, a descriptor at 150 must name 100.
  const std::uint64_t named = local_.zip64 ? le64(sizes) : le32(sizes);
  return named == offset - dataStart_;
}

void ZipStreamCheck::endWith(const char* p, std::uint64_t offset) {
  const std::uint64_t compressed = offset - dataStart_;
  const std::uint32_t crc = le32(p + DescriptorAt::kCrc);
  const std::uint64_t size =
      local_.zip64 ? le64(p + DescriptorAt::kSize64) : le32(p + DescriptorAt::kSize);
  carry_.clear();
  // Values the header gives besides the descriptor must be the same.
  if ((local_.crc != 0 && local_.crc != crc) ||
      (local_.compressed != 0 && local_.compressed != compressed) ||
      (local_.size != 0 && local_.size != size)) {
    state_ = State::Broken;
    return;
  }
  endEntry(crc, compressed, size);
}

void ZipStreamCheck::endEntry(std::uint32_t crc, std::uint64_t compressed, std::uint64_t size) {
  // One flag per entry, in order, tells takeDirectory whether the matching record's attributes
  // belong in the hash.
  localAttributes_.push_back(local_.attributes.has_value());
  addEntry(walked_,
           {headerOffset_, local_.name, static_cast<std::uint16_t>(local_.flags & kReadingFlags),
            local_.method, crc, compressed, size, local_.attributes});
  ++entries_;
  if (observer_ != nullptr) observer_->entryEnds(crc, size);
  if (state_ != State::Broken) expect(State::Header, 4);
}

void ZipStreamCheck::takeDirectory() {
  if (need_ == 4) {
    const std::uint32_t signature = le32(held_.data());
    // Set again at each signature, so it ends up where the last record ends.
    recordsEnd_ = position_ - 4;
    if (signature == kCentralHeader) {
      need_ = kCentralBytes;
    } else if (signature == kEndRecord64) {
      // The ZIP64 end record, its locator and the plain end record are taken as one block, with
      // nothing allowed between them.
      expect(State::End64, kEnd64Bytes + kLocatorBytes + kEndBytes);
    } else if (signature == kEndRecord) {
      expect(State::End, kEndBytes);
    } else {
      state_ = State::Broken;
    }
    return;
  }
  if (need_ == kCentralBytes && recordLength(held_.data()) > kCentralBytes) {
    need_ = recordLength(held_.data());
    return;
  }
  Record record;
  // More records than entries is damage, and the test also keeps the index into localAttributes_
  // in range.
  if (!parseRecord(held_.data(), record) || records_ >= localAttributes_.size()) {
    state_ = State::Broken;
    return;
  }
  // The bytes are in held_, which is emptied below, so the observer may use them only during this
  // call.
  if (observer_ != nullptr) observer_->record(held_.data(), record);
  std::optional<std::pair<std::uint8_t, std::uint32_t>> attributes;
  // Hashed only if the local header gave attributes too; otherwise the sums would differ for a
  // sound archive.
  if (localAttributes_[records_]) attributes = std::make_pair(record.system, record.attributes);
  addEntry(listed_, {record.headerOffset, record.name,
                     static_cast<std::uint16_t>(record.flags & kReadingFlags), record.method,
                     record.crc, record.compressed, record.size, attributes});
  ++records_;
  // takeEnd needs the bytes right before a plain end record: if a record's tail looks like a ZIP64
  // locator, a reader coming from the end would follow it.
  before_.assign(held_, held_.size() - kLocatorBytes, kLocatorBytes);
  held_.clear();
  need_ = 4;
}

void ZipStreamCheck::takeEnd() {
  if (state_ != State::Comment) {
    const bool zip64 = state_ == State::End64;
    // Kept in a member because the Comment step, perhaps in a later feed, needs it again.
    endAt_ = zip64 ? kEnd64Bytes + kLocatorBytes : 0;
    const char* end = held_.data() + endAt_;
    const std::uint64_t endOffset = position_ - kEndBytes;
    if (!parseEnd(end, endOffset, directory_) ||
        (zip64 && !parseEnd64(held_.data(), recordsEnd_, directory_)) ||
        (!zip64 && before_.size() == kLocatorBytes && isLocator(before_.data()))) {
      state_ = State::Broken;
      return;
    }
    expect(State::Comment, held_.size() + le16(end + EndAt::kCommentLength));
    // An empty comment adds nothing to need_, so the step finishes now instead of waiting for
    // bytes that never come.
    if (need_ > held_.size()) return;
  }
  // The end record is the last in the file, as a reader that looks for it from the end finds it.
  const std::string_view after = std::string_view(held_).substr(endAt_ + 1);
  // The search starts one byte past the end record's own signature and stops where fewer than
  // kEndBytes bytes remain, too few for another end record.
  for (std::size_t i = 0; i + kEndBytes <= after.size(); ++i) {
    if (le32(after.data() + i) == kEndRecord) {
      state_ = State::Broken;
      return;
    }
  }
  held_.clear();
  state_ = State::Done;
}

bool ZipStreamCheck::finish() {
  // An archive cut short, even within the comment, never reaches Done.
  if (state_ != State::Done) return false;
  std::array<unsigned char, kSum> walked{};
  std::array<unsigned char, kSum> listed{};
  crypto_generichash_final(&walked_, walked.data(), walked.size());
  crypto_generichash_final(&listed_, listed.data(), listed.size());
  // Equal sums mean the same entries in the same order, header offsets included. The other tests
  // tie the directory's stated place and count to what was seen in passing.
  return walked == listed && entries_ == records_ && records_ == directory_.entries &&
         directory_.offset == directoryStart_ && directory_.end == recordsEnd_ &&
         placed(directory_);
}

}  // namespace qelvarin
