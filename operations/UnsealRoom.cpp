#include "operations/UnsealRoom.h"

namespace qelvarin {

namespace {

std::uint64_t roundedUp(std::uint64_t bytes, std::uint64_t block) {
  return bytes / block * block + (bytes % block != 0 ? block : 0);
}

}  // namespace

UnsealRoom::UnsealRoom(const std::string& directory) : space_(fs::diskSpaceOf(directory)) {}

UnsealRoom::~UnsealRoom() {
  channel_.close();
  if (counter_.joinable()) counter_.join();
}

void UnsealRoom::archiveLength(std::uint64_t length) {
  archiveBytes_ = length;
  // The archive's bytes all land on the disk, in the working copy or in files of their own; what
  // is left is written by the unpacking, whose room is checked before it starts.
  if (!space_ || roundedUp(length, space_->blockSize) <= space_->available) return;
  short_ = true;
  counter_ = std::thread(
      [this] { outcome_ = ArchiveInspector::inspect(channel_, space_->blockSize, {}); });
}

std::uint64_t UnsealRoom::roomBeside() const {
  if (!space_) return UINT64_MAX;
  // The archive, and the folder's directory with the one that holds the staged files.
  const std::uint64_t archive = roundedUp(archiveBytes_, space_->blockSize) + 2 * space_->blockSize;
  return space_->available > archive ? space_->available - archive : 0;
}

void UnsealRoom::count(std::string_view bytes) {
  channel_.push(bytes);
}

const ArchiveInspector::Outcome& UnsealRoom::finish() {
  channel_.close();
  if (counter_.joinable()) counter_.join();
  return outcome_;
}

}  // namespace qelvarin
