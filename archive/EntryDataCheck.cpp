#include "archive/EntryDataCheck.h"

#include <algorithm>
#include <cstring>

namespace qelvarin {

EntryDataCheck::EntryDataCheck() : out_(kBlock) {
  // Raw deflate, as ZIP files hold it.
  inflaterReady_ = inflateInit2(&inflater_, -MAX_WBITS) == Z_OK;
}

EntryDataCheck::~EntryDataCheck() {
  if (inflaterReady_) inflateEnd(&inflater_);
}

void EntryDataCheck::begin(std::uint16_t method, Output* output) {
  deflated_ = method == 8;
  output_ = output;
  nul_ = false;
  streamEnded_ = false;
  broken_ = deflated_ && (!inflaterReady_ || inflateReset(&inflater_) != Z_OK);
  crc_ = Crc32();
  produced_ = delivered_ = 0;
  trailing_ = false;
  filled_ = 0;
}

void EntryDataCheck::data(std::string_view bytes) {
  if (broken_) return;
  if (!deflated_) {
    crc_.update(bytes.data(), bytes.size());
    handOut(bytes.data(), bytes.size());
    produced_ += bytes.size();
    return;
  }
  if (streamEnded_) {
    trailing_ = true;
    return;
  }
  inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  inflater_.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    inflater_.next_out = out_.data() + filled_;
    inflater_.avail_out = static_cast<uInt>(out_.size() - filled_);
    const int status = inflate(&inflater_, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      broken_ = true;
      return;
    }
    const std::size_t made = out_.size() - filled_ - inflater_.avail_out;
    crc_.update(out_.data() + filled_, made);
    handOut(reinterpret_cast<const char*>(out_.data() + filled_), made);
    produced_ += made;
    filled_ += made;
    if (status == Z_STREAM_END) {
      // The last block: its checks come before it is handed out.
      streamEnded_ = true;
      trailing_ = inflater_.avail_in > 0;
      return;
    }
    if (filled_ == out_.size()) {
      filled_ = 0;
      delivered_ = produced_;
    }
    if (status == Z_BUF_ERROR) return;  // it needs the next bytes
    // Everything taken and nothing left to give out: wait for the next bytes.
    if (inflater_.avail_in == 0 && inflater_.avail_out != 0) return;
  }
}

std::size_t EntryDataCheck::dataUntilEnd(std::string_view bytes) {
  if (!deflated_) {
    data(bytes);
    return bytes.size();
  }
  if (streamEnded_) return 0;
  data(bytes);
  if (!streamEnded_) return bytes.size();
  trailing_ = false;
  return bytes.size() - inflater_.avail_in;
}

void EntryDataCheck::handOut(const char* data, std::size_t size) {
  if (size == 0) return;
  if (produced_ < kLongestTarget && !nul_) {
    const auto first =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kLongestTarget - produced_));
    nul_ = std::memchr(data, 0, first) != nullptr;
  }
  if (output_ != nullptr) output_->write(data, size);
}

ExtractResult EntryDataCheck::end(std::uint32_t crc, std::uint64_t size) {
  using Result = ExtractResult;
  if (broken_) return delivered_ > size ? Result::Oversized : Result::Damaged;
  // Data that breaks off: what it made was handed out before the reader found it short.
  if (deflated_ && !streamEnded_) return produced_ > size ? Result::Oversized : Result::Damaged;
  if (delivered_ > size) return Result::Oversized;
  // The last block is checked whole: every compressed byte taken, the size, the checksum.
  if (trailing_ || produced_ != size || crc_.value() != crc) return Result::Damaged;
  return Result::Ok;
}

}  // namespace qelvarin
