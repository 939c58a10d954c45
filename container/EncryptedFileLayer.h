#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct stat;

namespace qelvarin {

// Why the last open or read of a layer file failed.
enum class LayerError {
  None,
  CannotOpen,       // the file cannot be opened or created
  NotLayerFile,     // wrong magic, too short, unknown version
  Damaged,          // header checksum, chunk authentication, truncation or appended bytes
  WrongPassword,    // the header MAC does not match under this password
  OutOfMemory,      // the key derivation could not get its memory
  WriteFailed,      // a write, fsync or close failed
  TooLarge,         // a value is larger than the caller allows
  UnexpectedValue,  // the next value is of another kind (or text length) than the read asks for
};

// Password-encrypted sequential file: values written in order, read back in the same order.
// File numbers are positive; 0 means failure (see lastError()).
class EncryptedFileLayer {
 public:
  static constexpr int kModeRead = 1;
  static constexpr int kModeCreate = 4;

  // The option value every open passes, computed from the constant 3: the format revision. A
  // writer stores it in the header, a reader accepts only a file of that revision, and an open
  // with any other value fails (CannotOpen).
  static int optionValue();

  EncryptedFileLayer();
  ~EncryptedFileLayer();
  EncryptedFileLayer(const EncryptedFileLayer&) = delete;
  EncryptedFileLayer& operator=(const EncryptedFileLayer&) = delete;

  // Mode 4 derives the key before it creates (or truncates) the file, so a derivation without
  // memory touches nothing. Mode 1 reads and checks the header: NotLayerFile while its first bytes
  // (magic and revision) are not ours, Damaged when the rest fails its checksum or asks for key
  // derivation parameters above the cap, WrongPassword when its MAC does not match.
  int open(const std::string& path, int mode, std::string_view password, int option);
  // Mode 4 in two steps, so that the key derivation can run before the file is needed:
  // prepareCreate derives the key and creates nothing; createFile then makes the file at path (a
  // fresh name). Values can be written once it exists.
  int prepareCreate(std::string_view password, int option);
  bool createFile(int file, const std::string& path);

  bool writeInteger(int file, std::int32_t value);
  bool writeText(int file, std::string_view text);
  bool writeByteString(int file, std::string_view bytes);
  // Streams a whole file as one byte string, 64 KiB at a time.
  bool writeByteStringFromFile(int file, const std::string& path,
                               const std::function<void(std::uint64_t)>& onBytes = {});
  // The same, handing every chunk of the file to onChunk as it goes into the layer; fails when the
  // file does not hold exactly the bytes its size announced (it changed while being read).
  bool writeByteStringFromFileChunks(int file, const std::string& path,
                                     const std::function<void(std::string_view)>& onChunk);

  // The same from an open descriptor, read from offset 0 without moving its position; `size` is
  // what it must hold. `keepGoing`, when given, is asked before each mebibyte: false fails the
  // write there.
  bool writeByteStringFromDescriptor(int file, int fd, std::uint64_t size,
                                     const std::function<void(std::string_view)>& onChunk,
                                     const std::function<bool()>& keepGoing = {});

  // A byte string handed over in pieces as they come: begin announces its size, append adds the
  // next bytes. More bytes than announced fail the file, and so does closing it before they all
  // came, so that a byte string cut short never ends in a complete file.
  bool beginByteString(int file, std::uint64_t size);
  bool appendToByteString(int file, std::string_view bytes);

  bool readInteger(int file, std::int32_t& value);
  bool readText(int file, std::size_t count, std::string& text);
  bool readByteString(int file, std::string& bytes, std::uint64_t maxSize);
  // Streams the next byte string to a sink chunk by chunk; the sink returns false to stop.
  bool readByteStringChunks(int file, const std::function<bool(std::string_view)>& sink);
  // The same, telling onLength the byte string's length before the first chunk.
  bool readByteStringChunks(int file, const std::function<void(std::uint64_t)>& onLength,
                            const std::function<bool(std::string_view)>& sink);

  // Writes go to disk beside the caller's work: a failing write shows in a later call, at the
  // latest here. Writers: the final chunk, fsync and close; true when the file is complete on disk.
  // Readers: true when nothing follows the last value (no appended bytes).
  bool close(int file);

  // Drops an open file without completing it: a writer's file gets no final chunk, so no reader
  // ever takes it for whole. The caller removes it.
  void abandon(int file);

  LayerError lastError() const { return lastError_; }
  // The system's error code of the last write, fsync or close of a written file that failed; 0
  // while none did. A disk that filled up shows here as ENOSPC.
  int writeErrno() const { return writeErrno_; }

  // The status of a file opened for reading, from its descriptor: the very file being read,
  // whatever has happened to its name since.
  bool status(int file, struct stat& status);

 private:
  struct OpenFile;
  // The open file of that number and direction, unless an earlier failure stopped it.
  OpenFile* find(int file, bool writing);
  // Gives an opened file its number.
  int adopt(std::unique_ptr<OpenFile> file);
  std::map<int, std::unique_ptr<OpenFile>> files_;
  int nextFile_ = 1;
  LayerError lastError_ = LayerError::None;
  std::atomic<int> writeErrno_{0};  // set by the thread that writes the chunks, too
};

// Test-only: a cheap key derivation, so that suites do not spend 128 MiB and 0.3 s per open.
// Never reachable from a user-facing setting.
void setFastKdfForTesting(bool fast);

}  // namespace qelvarin
