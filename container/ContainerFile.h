#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct stat;

#include "container/MessagePort.h"

namespace qelvarin {

// The first value of a container says how its archive follows. Containers made before sealing
// went along with packing hold the archive's digest, then the archive as one byte string; those
// made since hold the archive in pieces of kArchivePieceBytes (the last 1..kArchivePieceBytes), an
// empty byte string after them, then its digest.
inline constexpr std::int32_t kContainerMagic = 0x05595C00;
inline constexpr std::int32_t kPiecedContainerMagic = 0x05595C01;
inline constexpr std::size_t kArchivePieceBytes = 1 << 20;

// Write steps fire once each step succeeded; a failure stops them (and shows its message).
enum class ContainerWriteStep { MagicWritten, ArchiveRead, ArchiveDigestWritten, Closed };

// Read steps fire in this order, also on the way to a failure, so that a caller's progress bar
// stands where the user expects it when the message appears (a wrong password is known at open,
// but still reports at PasswordDigestRead).
enum class ContainerReadStep {
  Opened,              // after the open call, before its result is examined
  MagicRead,           // after the integer was read, before it is checked
  PasswordDigestRead,  // after the stored password digest was read, before it is compared
  PasswordChecked,     // after the password digest matched
  ArchiveNext,         // the archive's bytes come next (after its digest, where that precedes it)
};

struct ContainerHooks {
  std::function<void(ContainerWriteStep)> onWriteStep;
  std::function<void(ContainerReadStep)> onReadStep;
  // Bytes of the archive processed so far and in all (both passes when writing); called per chunk.
  std::function<void(std::uint64_t done, std::uint64_t total)> onBytes;
  // Reading only: the stored archive digest once it is read, and the archive's length before its
  // first byte, for a caller that seals the same archive again as it is unsealed.
  std::function<void(const std::string&)> onArchiveDigest;
  std::function<void(std::uint64_t)> onArchiveLength;
  // Reading only: the status of the container once it is open, from its descriptor, so that the
  // caller can tell later whether its name still leads to the very file that was read.
  std::function<void(const struct stat&)> onOpenedStatus;
  // Asked while a container is made (sealing only): true ends it there, leaving no file.
  std::function<bool()> stopRequested;
};

// Seals the ZIP file at archivePath into a new container at containerPath. Shows its own message
// and returns false on any failure; no file is then left at containerPath.
bool writeContainer(MessagePort& messages, const std::string& containerPath,
                    std::string_view password, const std::string& archivePath,
                    const ContainerHooks& hooks = {});

enum class ContainerReadResult {
  Ok,
  CannotOpen,     // "打开指定加密文件失败！" shown
  NotContainer,   // "指定文件不是加密文件！" shown
  WrongPassword,  // "不正确的密码！" shown
  Tampered,       // "文件已经被非法篡改！" shown
  WriteFailed,    // the destination could not be written; no message shown (the caller says so)
};

// Verifies the container and streams its archive into destinationPath (created; must not exist).
// Succeeds only when every check holds; on any failure nothing is left at destinationPath.
ContainerReadResult readContainer(MessagePort& messages, const std::string& containerPath,
                                  std::string_view password, const std::string& destinationPath,
                                  const ContainerHooks& hooks = {});
// Takes the unsealed archive's bytes in order; false when they could not be written.
using ArchiveSink = std::function<bool(std::string_view)>;
// The same into a destination the caller provides: openDestination is called once the password
// proved right and returns where the bytes go (or an empty function: WriteFailed). Nothing is
// closed or removed.
// With deferredDigest, Ok means that every byte was authentic and nothing followed, while the
// archive's digest may still be being computed: the caller must call *deferredDigest (it waits)
// and, when it returns false, treat the archive as tampered and tell the user so.
ContainerReadResult readContainer(MessagePort& messages, const std::string& containerPath,
                                  std::string_view password,
                                  const std::function<ArchiveSink()>& openDestination,
                                  const ContainerHooks& hooks = {},
                                  std::function<bool()>* deferredDigest = nullptr);
// What the reader tells of each failure; operations that read without telling word their outcome
// with the same texts.
inline constexpr char kCannotOpenMessage[] = "打开指定加密文件失败！";
inline constexpr char kNotContainerMessage[] = "指定文件不是加密文件！";
inline constexpr char kWrongPasswordMessage[] = "不正确的密码！";
inline constexpr char kTamperedMessage[] = "文件已经被非法篡改！";
inline constexpr char kCannotCreateMessage[] = "创建加密文件失败！";

}  // namespace qelvarin
