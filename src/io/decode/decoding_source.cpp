#include "io/decode/decoding_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "io/decode/detection.h"
#include "io/decode/format.h"
#include "io/replay_source.h"

namespace brondel::io {

DecodingSource::DecodingSource(ByteSource& compressed, Compression compression, std::size_t blockSize,
                               const DecoderThreads& threads, TextTally* tally)
    : compressed_(compressed),
      compression_(compression),
      decoder_(makeDecoder(compression, threads)),
      input_(std::make_unique_for_overwrite<char[]>(std::max(blockSize, kSmallestBlock))),
      capacity_(std::max(blockSize, kSmallestBlock)),
      ownLedger_(tally) {}

ReadResult DecodingSource::read(char* buffer, std::size_t capacity) {
  while (!ended_) {
    if (betweenMembers_) {
      if (startNextMember()) continue;
      if (ended_) break;
      // More bytes must tell whether another member follows.
      const Fill fill = fillInput();
      if (fill == Fill::Interrupted) return {0, interruptedError()};
      continue;
    }
    // A decoder that works ahead (xz on several threads) must be given the
    // input that is there before it is asked for what it holds, or it waits
    // for its own work instead of starting more: input that can be read
    // without waiting is read first.
    if (fed().empty() && !inputEnded_ && !readError_ && !compressed_.mayWait()) readAhead();
    const std::string_view in = fed();
    const DecodeStep step = decoder_->decode(in.data(), in.size(), buffer, capacity);
    begin_ += step.consumed;
    const std::size_t kept = dropDecodedElsewhere(buffer, step.produced);
    giveOut(step, {buffer, kept});
    if (step.state == DecodeStep::State::Failed) finish(step.error);
    if (step.state == DecodeStep::State::MemberEnd) memberEnded(!step.memberUnchecked);
    if (kept > 0) return {kept, {}};
    if (step.produced > 0) continue;
    if (ended_ || step.consumed > 0 || betweenMembers_) continue;
    // No progress: the decoder needs more input than there is.
    if (inputEnded_) return fail(DecodeFailure::Truncated);
    const Fill fill = fillInput();
    if (fill == Fill::Interrupted) return {0, interruptedError()};
  }
  return {0, endError_};
}

std::unique_ptr<DecodingSource> DecodingSource::takeOver(ReplaySource& compressed, Compression compression,
                                                         std::size_t blockSize, const TakeOver& at,
                                                         DecodedLedger& ledger) {
  auto source = std::make_unique<DecodingSource>(compressed, compression, blockSize);
  if (at.resumption) {
    if (source->decoder_->resumeMember(*at.resumption)) throw std::bad_alloc();
    source->betweenMembers_ = false;
  }
  source->ledger_ = &ledger;
  source->toDrop_ = at.givenOfPoint;
  source->oneMember_ = at.oneMember;
  return source;
}

// `kept`, the last of the step's bytes (those before were decoded
// elsewhere), go out; a check that passed among them vouches for what
// went out up to it. A check that passed among the bytes dropped vouches
// for none given out here.
void DecodingSource::giveOut(const DecodeStep& step, std::string_view kept) {
  const std::size_t dropped = step.produced - kept.size();
  if (!step.checkedThrough || *step.checkedThrough < dropped || toDrop_ > 0) {
    ledger_->gaveOut(kept);
    return;
  }
  const std::size_t checked = *step.checkedThrough - dropped;
  ledger_->gaveOut(kept.substr(0, checked));
  ledger_->checkPassed();
  ledger_->gaveOut(kept.substr(checked));
}

// A member ended whole: every byte given out is verified, and its checks
// vouch for them, once what was decoded elsewhere is all dropped (a member
// ends after the point's own bytes begin).
void DecodingSource::memberEnded(bool checked) {
  betweenMembers_ = true;
  if (toDrop_ == 0) {
    ledger_->verifiedAll();
    if (checked) {
      ledger_->checkPassed();
    } else {
      ledger_->checkMissing();
    }
  }
  if (oneMember_) finish({});
}

// Drops, from the `produced` bytes at `buffer`, those still to be dropped;
// how many are left.
std::size_t DecodingSource::dropDecodedElsewhere(char* buffer, std::size_t produced) {
  if (toDrop_ == 0) return produced;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(toDrop_, produced));
  std::memmove(buffer, buffer + n, produced - n);
  toDrop_ -= n;
  return produced - n;
}

std::string_view DecodingSource::pending() const { return {input_.get() + begin_, end_ - begin_}; }

// What the decoder is given of the pending bytes. From an input that never
// waits (a file), the last kHeldBack bytes read are held back until more
// are read or the input ends: how much a decoder makes of a cut member can
// depend on how its last bytes arrive (ISA-L decodes fewer of them within a
// larger call), and so the last call always holds the same last bytes,
// whatever the reads were before. An input that may wait is decoded as it
// comes, at once.
std::string_view DecodingSource::fed() const {
  const std::string_view bytes = pending();
  if (inputEnded_ || readError_ || compressed_.canWait()) return bytes;
  return bytes.substr(0, bytes.size() - std::min(bytes.size(), kHeldBack));
}

// One read after the bytes held back, moved to the front. A read error
// waits in readError_ until the decoder has given out everything it holds.
void DecodingSource::readAhead() {
  movePendingToFront();
  const ReadResult read = compressed_.read(input_.get() + end_, capacity_ - end_);
  if (read.size > 0) {
    end_ += read.size;
  } else if (read.error && !read.interrupted()) {
    readError_ = read.error;
    decoder_->inputEnds();
  } else if (!read.error) {
    endInput();
  }
}

// Reads more compressed bytes after those pending, moved to the front:
// what one read gives, so that what has arrived through a pipe is decoded
// at once, not once a block is full.
DecodingSource::Fill DecodingSource::fillInput() {
  if (readError_) {
    // Every byte before the error that could be decoded was.
    finish(readError_);
    return Fill::Failed;
  }
  movePendingToFront();
  if (end_ == capacity_) {
    // A decoder that takes none of a full block: never the case for the
    // formats read here, but a stop is better than a spin.
    fail(DecodeFailure::Corrupt);
    return Fill::Failed;
  }
  if (inputEnded_) return Fill::Ended;
  const ReadResult read = compressed_.read(input_.get() + end_, capacity_ - end_);
  if (read.interrupted()) return Fill::Interrupted;
  if (read.size > 0) {
    end_ += read.size;
    return Fill::Read;
  }
  if (read.error) {
    // Reported once the decoder has given out all it can without more input.
    readError_ = read.error;
    decoder_->inputEnds();
    return Fill::Read;
  }
  endInput();
  return Fill::Ended;
}

void DecodingSource::movePendingToFront() {
  if (begin_ == 0) return;
  std::memmove(input_.get(), input_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

void DecodingSource::endInput() {
  inputEnded_ = true;
  decoder_->inputEnds();
}

// Between two members: true once the next one has begun; false when the
// input ended (cleanly or not: ended_ tells) or more of it must be read to
// tell.
bool DecodingSource::startNextMember() {
  // Zero bytes four at a time after any member, or to the end after the
  // last: see Padding.
  const Padding padding = formatOf(compression_).padding;
  const bool paddedToEnd = padding == Padding::ZerosToEnd && ledger_->anyVerified();
  if (padding == Padding::ZeroWords || paddedToEnd) {
    while (begin_ < end_ && input_[begin_] == '\0') ++begin_, ++padding_;
  }
  if (paddedToEnd && padding_ > 0) {
    if (begin_ < end_) {
      fail(DecodeFailure::TrailingGarbage);  // zero bytes, then more: no padding
    } else if (inputEnded_) {
      finish({});
    }
    return false;
  }
  switch (classifyMemberStart(compression_, pending(), inputEnded_)) {
    case MemberStart::Another: break;
    case MemberStart::NoMore:
      if (padding_ % 4 == 0) {
        finish({});
      } else {
        fail(DecodeFailure::Corrupt);
      }
      return false;
    case MemberStart::Garbage: fail(DecodeFailure::TrailingGarbage); return false;
    case MemberStart::TooShort: fail(DecodeFailure::Truncated); return false;
    case MemberStart::NeedMore: return false;
  }
  if (padding_ % 4 != 0) {
    fail(DecodeFailure::Corrupt);
    return false;
  }
  padding_ = 0;
  if (const std::error_code error = decoder_->startMember()) {
    finish(error);
    return false;
  }
  betweenMembers_ = false;
  return true;
}

ReadResult DecodingSource::finish(std::error_code error) {
  ended_ = true;
  endError_ = error;
  return {0, error};
}

ReadResult DecodingSource::fail(DecodeFailure failure) { return finish(decodeError(compression_, failure)); }

}  // namespace brondel::io
