// bzip2 streams by brondel's own block decoder. A stream: "BZh" and the
// block size level (1 to 9, 100,000 bytes a level); blocks, each a 48-bit
// magic, the CRC of its bytes, a bit telling it randomised, the row of its
// text's origin and its coded text; the end's magic and the stream's CRC
// (each block's folded into it in turn); padding to a byte.
//
// Input is taken into held_ a part at a time and read as bits from there;
// a step short of bits (a header field, a code's length, a symbol) is read
// again once more bytes are held, so that a stream is decoded the same
// whatever its bytes' arrival, and a call takes no byte past the stream's
// end. The rare randomised block (which no bzip2 since 0.9.5 writes) and
// the rest of its stream are left to libbz2, given the stream so far as a
// block of brondel's own that carries its CRC.
#include "io/decode/bzip2_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "io/decode/bzip2_bits.h"
#include "io/decode/bzip2_block.h"
#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/error.h"

namespace brondel::io {
namespace {

using namespace bzip2;

// Input bytes taken into held_ at a time, before they are read.
constexpr std::size_t kLargestTake = std::size_t{64} << 10;

// The block magic's bytes, and the end's.
constexpr std::array<unsigned, 6> kBlockMagicBytes = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr std::array<unsigned, 6> kEndMagicBytes = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// libbz2 reading on from a randomised block: the lead-in and any bytes
// held before it come first, then the input as it comes; the decoded bytes
// of the lead-in's own block are dropped.
struct Fallback {
  std::unique_ptr<Decoder> decoder = makeLibbz2Decoder();
  std::string queued;
  std::size_t queueUsed = 0;
  std::size_t toDrop = 0;
};

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(std::uint32_t walkChunk) : writer_(walkChunk) {}

  std::error_code startMember() override {
    phase_ = Phase::StreamHeader;
    held_.clear();
    bit_ = 0;
    combined_ = 0;
    blocks_ = 0;
    fallback_.reset();
    return {};
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override;

 private:
  enum class Phase { StreamHeader, Boundary, Block, Output, Ended };
  enum class Stop { NeedsInput, NeedsRoom, MemberEnd, Damaged, NoMemory, Randomised };

  Stop run(BitReader& bits, char* output, std::size_t room, std::size_t& produced);
  Stop readStreamHeader(BitReader& bits);
  Stop readBoundary(BitReader& bits);
  bool makeRoomFor(unsigned level);
  void dropRead();
  std::size_t keepUpTo(std::uint64_t bit, std::size_t offered, std::size_t fromCall);
  Stop startFallback(std::size_t fromCall, std::size_t& consumed);
  DecodeStep decodeByFallback(const char* input, std::size_t inputSize, char* output, std::size_t outputSize);

  Phase phase_ = Phase::StreamHeader;
  std::vector<unsigned char> held_;  // input taken and not yet all read
  std::uint64_t bit_ = 0;            // where reading goes on, in bits from held_'s first
  unsigned level_ = 9;
  std::uint32_t blockCrc_ = 0;
  std::uint32_t combined_ = 0;
  unsigned blocks_ = 0;
  BlockText text_;
  BlockReader reader_;
  BlockWriter writer_;
  std::unique_ptr<Fallback> fallback_;
  std::optional<std::size_t> checkedAt_;  // this call's bytes up to the last block whose CRC passed
};

DecodeStep Bzip2Decoder::decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) {
  if (fallback_) return decodeByFallback(input, inputSize, output, outputSize);
  std::size_t offered = 0;   // input bytes taken into held_ in this call
  std::size_t fromCall = 0;  // of those, the ones still held, at its end
  std::size_t produced = 0;
  checkedAt_.reset();
  Stop stop = Stop::NeedsInput;
  while (true) {
    BitReader bits(held_.data(), held_.size(), bit_);
    stop = run(bits, output, outputSize, produced);
    bit_ = bits.position();
    if (stop != Stop::NeedsInput || offered == inputSize) break;
    dropRead();
    fromCall = std::min(fromCall, held_.size());
    const std::size_t take = std::min(kLargestTake, inputSize - offered);
    held_.insert(held_.end(), input + offered, input + offered + take);
    offered += take;
    fromCall += take;
  }
  DecodeStep step;
  step.produced = produced;
  step.checkedThrough = checkedAt_;
  switch (stop) {
    case Stop::NeedsInput:
      step.consumed = offered;
      dropRead();
      break;
    case Stop::NeedsRoom: step.consumed = keepUpTo(bit_, offered, fromCall); break;
    case Stop::MemberEnd:
      // The padding after the stream's CRC is the stream's.
      step.consumed = keepUpTo((bit_ + 7) / 8 * 8, offered, fromCall);
      held_.clear();
      bit_ = 0;
      step.state = DecodeStep::State::MemberEnd;
      break;
    case Stop::Damaged:
      step.consumed = keepUpTo(bit_, offered, fromCall);
      step.fail(decodeError(Compression::Bzip2, DecodeFailure::Corrupt));
      break;
    case Stop::NoMemory: step.fail(systemError(ENOMEM)); break;
    case Stop::Randomised: {
      std::size_t consumed = 0;
      if (startFallback(fromCall, consumed) == Stop::NoMemory) {
        step.fail(systemError(ENOMEM));
        break;
      }
      // What this call gave before the bytes still held was taken too.
      consumed += offered - fromCall;
      const DecodeStep rest =
          decodeByFallback(input + consumed, inputSize - consumed, output + produced, outputSize - produced);
      step.consumed = consumed + rest.consumed;
      step.produced += rest.produced;
      step.state = rest.state;
      step.error = rest.error;
      break;
    }
  }
  return step;
}

Bzip2Decoder::Stop Bzip2Decoder::run(BitReader& bits, char* output, std::size_t room, std::size_t& produced) {
  while (true) {
    switch (phase_) {
      case Phase::StreamHeader: {
        const Stop stop = readStreamHeader(bits);
        if (stop != Stop::MemberEnd) return stop;
        break;
      }
      case Phase::Boundary: {
        const Stop stop = readBoundary(bits);
        if (stop != Stop::MemberEnd || phase_ == Phase::Ended) return stop;
        break;
      }
      case Phase::Block:
        switch (reader_.read(bits, text_)) {
          case Progress::Done:
            writer_.begin(text_);
            phase_ = Phase::Output;
            break;
          case Progress::NeedsInput: return Stop::NeedsInput;
          case Progress::NeedsRoom:
          case Progress::Damaged: return Stop::Damaged;
        }
        break;
      case Phase::Output:
        switch (writer_.write(output, room, produced)) {
          case Progress::Done:
            if (writer_.crc() != blockCrc_) return Stop::Damaged;
            checkedAt_ = produced;  // the block's CRC vouches for its bytes
            combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ blockCrc_;
            ++blocks_;
            phase_ = Phase::Boundary;
            break;
          case Progress::NeedsRoom: return Stop::NeedsRoom;
          case Progress::NeedsInput:
          case Progress::Damaged: return Stop::Damaged;
        }
        break;
      case Phase::Ended: return Stop::MemberEnd;
    }
  }
}

// "BZh" and the level, each byte checked as it comes. MemberEnd here: read.
Bzip2Decoder::Stop Bzip2Decoder::readStreamHeader(BitReader& bits) {
  const std::uint64_t start = bits.position();
  constexpr std::array<unsigned, 3> kMagic = {'B', 'Z', 'h'};
  unsigned level = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (bits.available() < 8) {
      bits.seek(start);
      return Stop::NeedsInput;
    }
    const std::uint32_t byte = bits.take(8);
    if (i < 3 && byte != kMagic[i]) return Stop::Damaged;
    if (i == 3) {
      if (byte < '1' || byte > '9') return Stop::Damaged;
      level = byte - '0';
    }
  }
  if (!makeRoomFor(level)) return Stop::NoMemory;
  level_ = level;
  phase_ = Phase::Boundary;
  return Stop::MemberEnd;
}

// A block's magic and header up to its origin, or the end's magic and the
// stream's CRC; each magic byte checked as it comes. MemberEnd here: read
// (phase_ Ended when it was the stream's end).
Bzip2Decoder::Stop Bzip2Decoder::readBoundary(BitReader& bits) {
  const std::uint64_t start = bits.position();
  const auto needsInput = [&] {
    bits.seek(start);
    return Stop::NeedsInput;
  };
  bool end = false;
  for (unsigned i = 0; i < 6; ++i) {
    if (bits.available() < 8) return needsInput();
    const std::uint32_t byte = bits.take(8);
    if (i == 0) end = byte == kEndMagicBytes[0];
    if (byte != (end ? kEndMagicBytes[i] : kBlockMagicBytes[i])) return Stop::Damaged;
  }
  if (end) {
    if (bits.available() < 32) return needsInput();
    if (bits.take(32) != combined_) return Stop::Damaged;
    phase_ = Phase::Ended;
    return Stop::MemberEnd;
  }
  if (bits.available() < 32 + 1 + 24) return needsInput();
  blockCrc_ = bits.take(32);
  const bool randomised = bits.take(1) != 0;
  const std::uint32_t origin = bits.take(24);
  if (origin > 10 + kLevelBytes * level_) return Stop::Damaged;
  if (randomised) {
    bits.seek(start);
    return Stop::Randomised;
  }
  reader_.begin(origin, false);
  phase_ = Phase::Block;
  return Stop::MemberEnd;
}

// Room for a block of `level`, and that level's limit: each stream's blocks
// are held to its own level, even where an earlier stream's larger one left
// more room.
bool Bzip2Decoder::makeRoomFor(unsigned level) {
  const std::uint32_t capacity = kLevelBytes * level;
  if (text_.capacity >= capacity) {
    text_.limit = capacity;
    return true;
  }
  text_.bytes.reset();
  text_.links.reset();
  text_.capacity = 0;
  text_.limit = 0;
  try {
    text_.bytes = std::make_unique_for_overwrite<unsigned char[]>(writer_.walkSize(capacity));
    text_.links = std::make_unique_for_overwrite<unsigned char[]>(kLinkBytes * capacity + 1);
  } catch (const std::bad_alloc&) {
    text_.bytes.reset();
    return false;
  }
  text_.capacity = capacity;
  text_.limit = capacity;
  return true;
}

// Drops the held bytes before the one reading goes on in.
void Bzip2Decoder::dropRead() {
  const std::size_t whole = static_cast<std::size_t>(std::min<std::uint64_t>(bit_ / 8, held_.size()));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
  bit_ -= std::uint64_t{whole} * 8;
}

// Keeps held only the bytes before `bit` and the one it is in, if any;
// the rest, the last of this call's `offered` (`fromCall` of them still
// held), go back: the input bytes taken.
std::size_t Bzip2Decoder::keepUpTo(std::uint64_t bit, std::size_t offered, std::size_t fromCall) {
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>((bit + 7) / 8, held_.size()));
  const std::size_t returned = std::min(held_.size() - keep, fromCall);
  held_.resize(held_.size() - returned);
  dropRead();
  return offered - returned;
}

// At a randomised block, bit_ at its magic: libbz2 reads on from there.
// Bytes held from earlier calls are queued for it; the last `fromCall`
// held, this call's, are given to it as input instead (`consumed`: those
// of them before the block).
Bzip2Decoder::Stop Bzip2Decoder::startFallback(std::size_t fromCall, std::size_t& consumed) {
  const std::size_t first = static_cast<std::size_t>(bit_ / 8);
  const std::string_view from(reinterpret_cast<const char*>(held_.data()) + first, held_.size() - first);
  std::unique_ptr<Fallback> fallback;
  try {
    const std::optional<Resumption> resumption =
        resumeInStream(level_, blocks_ > 0, combined_, from, static_cast<unsigned>(bit_ % 8));
    if (!resumption) return Stop::NoMemory;
    fallback = std::make_unique<Fallback>();
    if (fallback->decoder->startMember()) return Stop::NoMemory;
    fallback->queued = resumption->leadIn;
    fallback->toDrop = resumption->dropped;
    const std::size_t earlier = held_.size() - fromCall;  // bytes held from earlier calls
    const std::size_t after = first + resumption->replaced;
    if (after < earlier) fallback->queued.append(reinterpret_cast<const char*>(held_.data()) + after, earlier - after);
    consumed = after > earlier ? after - earlier : 0;
  } catch (const std::bad_alloc&) {
    return Stop::NoMemory;
  }
  held_.clear();
  bit_ = 0;
  fallback_ = std::move(fallback);
  return Stop::MemberEnd;
}

DecodeStep Bzip2Decoder::decodeByFallback(const char* input, std::size_t inputSize, char* output,
                                          std::size_t outputSize) {
  Fallback& fallback = *fallback_;
  DecodeStep step;
  while (step.produced < outputSize) {
    const bool queued = fallback.queueUsed < fallback.queued.size();
    const char* in = queued ? fallback.queued.data() + fallback.queueUsed : input + step.consumed;
    const std::size_t inSize = queued ? fallback.queued.size() - fallback.queueUsed : inputSize - step.consumed;
    char* out = output + step.produced;
    const DecodeStep part = fallback.decoder->decode(in, inSize, out, outputSize - step.produced);
    (queued ? fallback.queueUsed : step.consumed) += part.consumed;
    const std::size_t dropped = std::min(fallback.toDrop, part.produced);
    std::memmove(out, out + dropped, part.produced - dropped);
    fallback.toDrop -= dropped;
    step.produced += part.produced - dropped;
    if (part.state != DecodeStep::State::Running) {
      step.state = part.state;
      step.error = part.error;
      if (part.state == DecodeStep::State::MemberEnd) {
        fallback_.reset();
        phase_ = Phase::Ended;
      }
      break;
    }
    if (part.consumed == 0 && part.produced == 0) break;
  }
  return step;
}

}  // namespace

std::unique_ptr<Decoder> makeBzip2Decoder() { return makeBzip2Decoder(kWalkChunk); }

std::unique_ptr<Decoder> makeBzip2Decoder(std::uint32_t walkChunk) { return std::make_unique<Bzip2Decoder>(walkChunk); }

}  // namespace brondel::io
