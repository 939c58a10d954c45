/*
 * Stores integers, texts and byte strings one after another in an encrypted, authenticated file,
 * which callers address by a number that files_ maps to an OpenFile. Creating has two stages:
 * prepareCreate derives the keys and builds the header in memory, then createFile makes the file,
 * and from there on values go through the OpenFile to a background sink until close seals the
 * final chunk. Reading checks the header and then the password, and takes the values back in the
 * order they were written. A failure recorded in an OpenFile stays there, so later calls on that
 * number fail with the same reason in lastError_. Only a close that returns true tells a reader
 * that the file was complete.
 */
#include "container/EncryptedFileLayer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "container/LayerOpenFile.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"

namespace qelvarin {

namespace {

// The format revision this build reads and writes; the option value names it.
constexpr int kOptionSeed = 3;

// Lengths are stored as eight bytes, lowest first, whatever the machine's byte order: 300 (0x12C)
// becomes 2C 01 and six zero bytes.
void putU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int EncryptedFileLayer::optionValue() {
  // The option names the format revision: revision 3 is Argon2id with XChaCha20-Poly1305 chunks.
  return kOptionSeed;
}

EncryptedFileLayer::EncryptedFileLayer() {
  // sodium_init may be called repeatedly, and open and prepareCreate ask again: they reset
  // lastError_, so a failure noted here would not stop them.
  if (sodium_init() < 0) lastError_ = LayerError::CannotOpen;
}

// Defined where OpenFile is complete, which deleting the files still held in files_ requires.
EncryptedFileLayer::~EncryptedFileLayer() = default;

int EncryptedFileLayer::adopt(std::unique_ptr<OpenFile> file) {
  int number = nextFile_;
  // After INT32_MAX comes 1, not 0, because callers take 0 for a failure.
  nextFile_ = nextFile_ == INT32_MAX ? 1 : nextFile_ + 1;
  files_[number] = std::move(file);
  return number;
}

// Does the slow part of creating, the key derivation, without touching the disk, so it can run
// before the path is known. The number it returns accepts no values until createFile has succeeded
// with it.
int EncryptedFileLayer::prepareCreate(std::string_view password, int option) {
  lastError_ = LayerError::None;
  if (option != kOptionSeed || sodium_init() < 0) {
    lastError_ = LayerError::CannotOpen;
    return 0;
  }
  auto file = std::make_unique<OpenFile>();
  layer::Keys keys;
  layer::KdfParams params = layer::defaultKdfParams();
  unsigned char salt[crypto_pwhash_SALTBYTES];
  randombytes_buf(salt, sizeof salt);
  if (!layer::deriveKeys(password, salt, params, keys)) {
    lastError_ = LayerError::OutOfMemory;
    return 0;
  }
  // The order matters: the header must have its full layout before init_push writes the stream
  // header into it in place, and the seal comes last, when salt, parameters and stream header are
  // all there.
  layer::writeHeaderStart(file->header, option, params, salt);
  crypto_secretstream_xchacha20poly1305_init_push(
      &file->state,
      reinterpret_cast<unsigned char*>(file->header.data()) + layer::kStreamHeaderOffset,
      keys.stream);
  layer::seal(file->header, keys);
  file->writing = true;
  file->plain.reserve(layer::kChunkSize);
  return adopt(std::move(file));
}

// Takes a number from prepareCreate, once: a number that already has its output is refused. On
// failure the number stays in files_ without an output, so it still takes no values and the caller
// has to abandon it.
bool EncryptedFileLayer::createFile(int number, const std::string& path) {
  auto it = files_.find(number);
  if (it == files_.end() || !it->second->writing || it->second->output) {
    lastError_ = LayerError::CannotOpen;
    return false;
  }
  OpenFile* file = it->second.get();
  lastError_ = LayerError::None;
  // A disk that is full already fails the container's first bytes: the caller learns why.
  if (!file->writer.open(path)) {
    // EIO stands in when the system gave no reason, so that a failure never leaves 0 here. errno
    // is read at once, since closing and removing the file below may change it.
    writeErrno_ = errno != 0 ? errno : EIO;
    lastError_ = LayerError::CannotOpen;
    return false;
  }
  if (!file->writer.write(file->header)) {
    writeErrno_ = errno != 0 ? errno : EIO;
    file->writer.close();
    fs::removeFile(path);
    lastError_ = LayerError::WriteFailed;
    return false;
  }
  fs::FileWriter* writer = &file->writer;
  // The sink keeps a plain pointer to the writer. Both belong to the same heap-allocated OpenFile,
  // so the pointer stays valid when close moves the owning unique_ptr out of files_.
  file->output = std::make_unique<BackgroundSink>([writer, this](std::string_view bytes) {
    if (writer->write(bytes)) return true;
    writeErrno_ = errno != 0 ? errno : EIO;
    return false;
  });
  return true;
}

// Answers only for a file opened for reading that has no recorded failure; find refuses the others
// and sets lastError_.
bool EncryptedFileLayer::status(int file, struct stat& status) {
  const OpenFile* open = find(file, false);
  return open != nullptr && fstat(open->fd, &status) == 0;
}

// Returns 0 on failure, with the reason in lastError_. When reading, the cheap header check comes
// before the key derivation, so a file of another kind is refused without that cost.
int EncryptedFileLayer::open(const std::string& path, int mode, std::string_view password,
                             int option) {
  lastError_ = LayerError::None;
  if (option != kOptionSeed || (mode != kModeRead && mode != kModeCreate) || sodium_init() < 0) {
    lastError_ = LayerError::CannotOpen;
    return 0;
  }
  if (mode == kModeCreate) {
    int number = prepareCreate(password, option);
    if (number != 0 && !createFile(number, path)) {
      LayerError error = lastError_;
      abandon(number);
      lastError_ = error;
      return 0;
    }
    return number;
  }
  auto file = std::make_unique<OpenFile>();
  layer::Keys keys;
  // Only a regular file is read: a FIFO or a device at the path is refused without blocking.
  file->fd = fs::openRegularFile(path);
  if (file->fd < 0) {
    lastError_ = LayerError::CannotOpen;
    return 0;
  }
  std::string header(layer::kHeaderSize, '\0');
  ssize_t got =
      layer::readFully(file->fd, reinterpret_cast<unsigned char*>(header.data()), header.size());
  if (got < 0) {
    lastError_ = LayerError::CannotOpen;
    return 0;
  }
  // A file shorter than a header is not a read error: the header is cut to what was there, and
  // checkHeader judges it.
  header.resize(static_cast<std::size_t>(got));
  layer::KdfParams params;
  lastError_ = layer::checkHeader(header, option, params);
  if (lastError_ != LayerError::None) return 0;
  if (!layer::deriveKeys(password,
                         reinterpret_cast<unsigned char*>(header.data()) + layer::kSaltOffset,
                         params, keys)) {
    lastError_ = LayerError::OutOfMemory;
    return 0;
  }
  // The keys come from the password, so a wrong one shows up as a MAC that does not match. A
  // header altered after sealing ends here too, and is reported the same way.
  if (!layer::macMatches(header, keys)) {
    lastError_ = LayerError::WrongPassword;
    return 0;
  }
  if (crypto_secretstream_xchacha20poly1305_init_pull(
          &file->state,
          reinterpret_cast<unsigned char*>(header.data()) + layer::kStreamHeaderOffset,
          keys.stream) != 0) {
    lastError_ = LayerError::Damaged;
    return 0;
  }
  return adopt(std::move(file));
}

// The gate for the calls that use an open file: the number must exist and be open in the wanted
// direction. It also sets lastError_ afresh, to None or to the failure recorded earlier, which is
// what makes a failure permanent for that number.
EncryptedFileLayer::OpenFile* EncryptedFileLayer::find(int number, bool writing) {
  auto it = files_.find(number);
  if (it == files_.end() || it->second->writing != writing) {
    lastError_ = LayerError::CannotOpen;
    return nullptr;
  }
  OpenFile* file = it->second.get();
  // A file prepared for creation takes values only once it exists.
  if (writing && !file->output) {
    lastError_ = LayerError::CannotOpen;
    return nullptr;
  }
  lastError_ = file->failure;
  return file->failure == LayerError::None ? file : nullptr;
}

bool EncryptedFileLayer::writeInteger(int number, std::int32_t value) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  std::string record(1, static_cast<char>(layer::kInteger));
  // Shifting is done on the unsigned form so that negative values work as well. 0x05595C01 is
  // stored after its type byte as 01 5C 59 05.
  auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  if (file->append(record)) return true;
  // Part of the record may already have been taken, so nothing can sensibly follow it: the file is
  // marked failed for good.
  file->failure = lastError_ = LayerError::WriteFailed;
  return false;
}

// The record is a type byte, eight length bytes and the text: a digest of 32 characters takes 1 +
// 8 + 32 = 41 bytes before encryption.
bool EncryptedFileLayer::writeText(int number, std::string_view text) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  std::string record(1, static_cast<char>(layer::kText));
  putU64(record, text.size());
  if (file->append(record) && file->append(text)) return true;
  file->failure = lastError_ = LayerError::WriteFailed;
  return false;
}

// An empty string is valid and leaves just the nine bytes of type and length.
bool EncryptedFileLayer::writeByteString(int number, std::string_view bytes) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  std::string record(1, static_cast<char>(layer::kByteString));
  putU64(record, bytes.size());
  if (file->append(record) && file->append(bytes)) return true;
  file->failure = lastError_ = LayerError::WriteFailed;
  return false;
}

bool EncryptedFileLayer::writeByteStringFromFile(
    int number, const std::string& path, const std::function<void(std::uint64_t)>& onBytes) {
  std::uint64_t done = 0;
  // Turns the chunks into a running total. A chunk counts once it has been accepted for sealing,
  // which may be before it reaches the disk.
  return writeByteStringFromFileChunks(number, path, [&](std::string_view chunk) {
    done += chunk.size();
    if (onBytes) onBytes(done);
  });
}

bool EncryptedFileLayer::writeByteStringFromFileChunks(
    int number, const std::string& path, const std::function<void(std::string_view)>& onChunk) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    // A source that cannot be opened fails the whole output file, not just this call, although
    // nothing has been appended yet.
    file->failure = lastError_ = LayerError::CannotOpen;
    return false;
  }
  bool ok =
      writeByteStringFromDescriptor(number, fd, static_cast<std::uint64_t>(st.st_size), onChunk);
  ::close(fd);
  return ok;
}

// Announces `size` first and then has to deliver exactly that many bytes, because the length
// cannot be changed once it is appended. Reads are made at the offset `done`, starting from 0.
bool EncryptedFileLayer::writeByteStringFromDescriptor(
    int number, int fd, std::uint64_t size, const std::function<void(std::string_view)>& onChunk,
    const std::function<bool()>& keepGoing) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  std::string record(1, static_cast<char>(layer::kByteString));
  putU64(record, size);
  bool ok = file->append(record);
  std::vector<unsigned char> buffer(16 * layer::kChunkSize);
  std::uint64_t done = 0;
  while (ok && (!keepGoing || keepGoing())) {
    // One byte more than announced is asked for at the end, to notice a file that grew.
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), size - done + (done == size ? 1 : 0)));
    // With a size of 100, the first round reads 100 bytes and the next asks for 1. Getting 0 ends
    // the loop; getting 1 makes 101 > 100 and fails.
    ssize_t got = layer::readFullyAt(fd, buffer.data(), want, done);
    if (got < 0 || done + static_cast<std::uint64_t>(got) > size) ok = false;
    if (!ok || got == 0) break;
    std::string_view chunk(reinterpret_cast<const char*>(buffer.data()),
                           static_cast<std::size_t>(got));
    ok = file->append(chunk);
    done += static_cast<std::uint64_t>(got);
    if (ok && onChunk) onChunk(chunk);
  }
  // A source that shrank, or a keepGoing that said no before the last byte, leaves `done` below
  // `size` and fails here.
  if (ok && done == size) return true;
  file->failure = lastError_ = LayerError::WriteFailed;
  return false;
}

// Starts a byte string whose content comes through appendToByteString. The previous one must be
// complete, or the file fails; a size of 0 is complete at once.
bool EncryptedFileLayer::beginByteString(int number, std::uint64_t size) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  std::string record(1, static_cast<char>(layer::kByteString));
  putU64(record, size);
  if (file->pieceLeft == 0 && file->append(record)) {
    file->pieceLeft = size;
    return true;
  }
  file->failure = lastError_ = LayerError::WriteFailed;
  return false;
}

bool EncryptedFileLayer::appendToByteString(int number, std::string_view bytes) {
  OpenFile* file = find(number, true);
  if (file == nullptr) return false;
  // The size is checked before anything is appended, so a string never runs past its announced
  // length. After announcing 10, appends of 4 and 6 bring pieceLeft to 0, and one more byte fails
  // the file.
  if (bytes.size() <= file->pieceLeft && file->append(bytes)) {
    file->pieceLeft -= bytes.size();
    return true;
  }
  file->failure = lastError_ = LayerError::WriteFailed;
  return false;
}

bool EncryptedFileLayer::readInteger(int number, std::int32_t& value) {
  OpenFile* file = find(number, false);
  if (file == nullptr) return false;
  unsigned char bytes[4];
  if (!file->expect(layer::kInteger) || !file->take(bytes, sizeof bytes)) {
    // OpenFile's own methods note their failure in the file; it has to be copied out for callers,
    // who see only the layer's lastError_.
    lastError_ = file->lastError;
    return false;
  }
  std::uint32_t bits = 0;
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a high top byte
  // would be shifted into the sign bit.
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{bytes[i]} << (8 * i);
  value = static_cast<std::int32_t>(bits);
  return true;
}

// `count` is the exact length expected, not a limit. The stored length is compared before the text
// is allocated, so a wrong one never decides how much memory is taken.
bool EncryptedFileLayer::readText(int number, std::size_t count, std::string& text) {
  OpenFile* file = find(number, false);
  if (file == nullptr) return false;
  std::uint64_t length = 0;
  if (!file->expect(layer::kText) || !file->takeLength(length)) {
    lastError_ = file->lastError;
    return false;
  }
  if (length != count) {
    file->fail(LayerError::UnexpectedValue);
    lastError_ = file->lastError;
    return false;
  }
  text.assign(count, '\0');
  if (!file->take(text.data(), count)) {
    text.clear();
    lastError_ = file->lastError;
    return false;
  }
  return true;
}

// Collects a whole byte string in memory, up to maxSize bytes. The announced length is judged
// before the first chunk arrives, so an oversized string is neither reserved nor copied.
bool EncryptedFileLayer::readByteString(int number, std::string& bytes, std::uint64_t maxSize) {
  bytes.clear();
  bool tooLarge = false;
  bool ok = readByteStringChunks(
      number,
      [&](std::uint64_t length) {
        tooLarge = length > maxSize;
        if (!tooLarge) bytes.reserve(static_cast<std::size_t>(length));
      },
      [&](std::string_view chunk) {
        if (tooLarge) return false;
        bytes.append(chunk);
        return true;
      });
  if (tooLarge) {
    // The refusing sink made readByteStringChunks record WriteFailed; both places are overwritten
    // so that this call and later ones report the real reason.
    lastError_ = LayerError::TooLarge;
    auto it = files_.find(number);
    if (it != files_.end()) it->second->failure = LayerError::TooLarge;
  }
  if (!ok) bytes.clear();
  return ok;
}

bool EncryptedFileLayer::readByteStringChunks(int number,
                                              const std::function<bool(std::string_view)>& sink) {
  return readByteStringChunks(number, {}, sink);
}

// Hands the string to `sink` piece by piece, without holding it whole. Each view points into the
// file's plaintext buffer, so the sink must use or copy it before returning. The bytes arrive
// before the end of the file has been checked, so they stay provisional until close succeeds.
bool EncryptedFileLayer::readByteStringChunks(int number,
                                              const std::function<void(std::uint64_t)>& onLength,
                                              const std::function<bool(std::string_view)>& sink) {
  OpenFile* file = find(number, false);
  if (file == nullptr) return false;
  std::uint64_t length = 0;
  if (!file->expect(layer::kByteString) || !file->takeLength(length)) {
    lastError_ = file->lastError;
    return false;
  }
  if (onLength) onLength(length);
  while (length > 0) {
    if (!file->fill()) {
      lastError_ = file->lastError;
      return false;
    }
    // A string may span chunks, and a chunk may hold more than the string: with 25 bytes to go and
    // 10 left in the buffer, 10 are passed on and 15 remain for the next fill.
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, file->plain.size() - file->pos));
    std::string_view chunk(file->plain.data() + file->pos, n);
    file->pos += n;
    length -= n;
    if (!sink(chunk)) {
      file->failure = lastError_ = LayerError::WriteFailed;
      return false;
    }
  }
  return true;
}

// Drops the file without writing a final chunk, so what was written so far does not read as
// complete. An unknown number is ignored.
void EncryptedFileLayer::abandon(int number) {
  files_.erase(number);
}

// Ends the use of the number whatever the outcome: the file leaves files_ first, so a second close
// fails with CannotOpen. A failure recorded earlier is returned before anything else is tried.
bool EncryptedFileLayer::close(int number) {
  auto it = files_.find(number);
  if (it == files_.end()) {
    lastError_ = LayerError::CannotOpen;
    return false;
  }
  std::unique_ptr<OpenFile> file = std::move(it->second);
  files_.erase(it);
  if (file->failure != LayerError::None) {
    lastError_ = file->failure;
    return false;
  }
  lastError_ = LayerError::None;
  if (file->writing && !file->output) {
    lastError_ = LayerError::CannotOpen;
    return false;
  }
  // A byte string begun but not filled would make the reader take later bytes as its content, so
  // the file is not completed.
  if (file->writing && file->pieceLeft > 0) {
    lastError_ = LayerError::WriteFailed;
    return false;
  }
  if (file->writing) {
    // The final tag goes out even when no plaintext is waiting, since it is how a reader tells a
    // complete file from one cut short.
    bool ok = file->pushChunk(crypto_secretstream_xchacha20poly1305_TAG_FINAL);
    // finish stands before && so that it runs even after a failed push. It has to come before
    // sync, which would otherwise miss bytes still queued in the sink.
    ok = file->output->finish() && ok;
    if (ok && !file->writer.sync()) {
      ok = false;
      writeErrno_ = errno;
    }
    // The writer is closed even after a failure, but its errno is kept only when nothing failed
    // before, so the first reason survives.
    if (!file->writer.close() && ok) {
      ok = false;
      writeErrno_ = errno;
    }
    if (!ok) lastError_ = LayerError::WriteFailed;
    return ok;
  }
  // A reader ends well only at the final chunk with every value consumed and no byte after it.
  if (file->pos != file->plain.size()) {
    lastError_ = LayerError::UnexpectedValue;
    return false;
  }
  // The last value may end exactly where a chunk ends, with the final chunk still unread. That
  // chunk is pulled now, and must be final and empty to pass the check below.
  if (!file->finalSeen && !file->pullChunk()) {
    lastError_ = file->lastError;
    return false;
  }
  // The prefetch read nothing past the final chunk; the file is read here again.
  file->prefetch.reset();
  unsigned char extra = 0;
  // readFully gives 0 only at the end of the file, so both an extra byte and a read error count as
  // damage.
  if (!file->finalSeen || file->pos != file->plain.size() ||
      layer::readFully(file->fd, &extra, 1) != 0) {
    lastError_ = LayerError::Damaged;
    return false;
  }
  return true;
}

}  // namespace qelvarin
