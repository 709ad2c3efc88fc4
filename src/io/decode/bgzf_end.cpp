#include <algorithm>
#include <cstring>

#include "io/decode/bgzf.h"
#include "io/decode/decode_error.h"

namespace brondel::io {
namespace {

constexpr std::size_t kLongestHeader = 12 + 0xFFFF;  // ten bytes, the extra field's length, the field

// The end-of-file block bgzip writes, to its last byte that is not zero.
constexpr std::string_view kEndBlockStart("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03", 19);

}  // namespace

ReadResult BgzfEndWatch::read(char* buffer, std::size_t capacity) {
  const ReadResult result = source_.read(buffer, capacity);
  const std::string_view bytes(buffer, result.size);
  if (head_ == Head::Reading) watchHead(bytes);
  // Only a BGZF file's end matters (a plain input's reads pass untouched).
  if (head_ != Head::Other) watchTail(bytes);
  if (result.ended() && head_ == Head::Bgzf && !endsWithEndBlock()) {
    lacksEndBlock_.store(true, std::memory_order_release);
  }
  return result;
}

void BgzfEndWatch::watchHead(std::string_view bytes) {
  headBytes_.append(bytes.substr(0, std::min(bytes.size(), kLongestHeader - headBytes_.size())));
  switch (readBgzfHeader(headBytes_).kind) {
    case BgzfHeader::Kind::Bgzf: head_ = Head::Bgzf; break;
    case BgzfHeader::Kind::Other: head_ = Head::Other; break;
    case BgzfHeader::Kind::NeedMore: return;
  }
  headBytes_ = std::string();
}

void BgzfEndWatch::watchTail(std::string_view bytes) {
  const auto lastNonZero = bytes.find_last_not_of('\0');
  if (lastNonZero == std::string_view::npos) {
    zerosAfter_ += bytes.size();
    return;
  }
  // The window moves on past the zero bytes before this read, then past
  // this read's bytes up to its last that is not zero.
  const std::size_t zeros = std::min(zerosAfter_, kEndBlockHead);
  const std::string_view kept = bytes.substr(0, lastNonZero + 1);
  std::string window(beforeZeros_.data(), beforeZeros_.size());
  window.append(zeros, '\0');
  window.append(kept.substr(kept.size() - std::min(kept.size(), kEndBlockHead)));
  std::memcpy(beforeZeros_.data(), window.data() + window.size() - kEndBlockHead, kEndBlockHead);
  nonZeroSeen_ = std::min(kEndBlockHead, nonZeroSeen_ + zeros + kept.size());
  zerosAfter_ = bytes.size() - kept.size();
}

bool BgzfEndWatch::endsWithEndBlock() const {
  return nonZeroSeen_ == kEndBlockHead && zerosAfter_ >= kEndBlockZeros &&
         std::string_view(beforeZeros_.data(), beforeZeros_.size()) == kEndBlockStart;
}

ReadResult BgzfEndCheck::read(char* buffer, std::size_t capacity) {
  const ReadResult result = decoded_->read(buffer, capacity);
  if (result.ended() && watch_.lacksEndBlock()) return {0, decodeError(Compression::Gzip, DecodeFailure::NoEndBlock)};
  return result;
}

}  // namespace brondel::io
