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
// end. A decoder may also start inside a stream, at a block, from the
// stream's state there (resumeMember): its level, its CRC so far and the
// bit the block begins at.
#include "io/decode/bzip2_decoder.h"

#include <algorithm>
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

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(std::uint32_t walkChunk) : writer_(walkChunk) {}

  std::error_code startMember() override {
    phase_ = Phase::StreamHeader;
    held_.clear();
    bit_ = 0;
    combined_ = 0;
    return {};
  }

  std::error_code resumeMember(const InStream& at) override {
    held_.clear();
    bit_ = at.firstBit;  // of the first byte given
    combined_ = at.combined;
    if (!makeRoomFor(at.level)) return noMemoryError();
    level_ = at.level;
    phase_ = Phase::Boundary;
    return {};
  }

  // What a block needs beyond the room of its level (the input held, the
  // output's spans) is allocated as it goes: no memory for it fails the
  // step with noMemoryError(), as no room for the level does.
  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    try {
      return decodeSteps(input, inputSize, output, outputSize);
    } catch (const std::bad_alloc&) {
      DecodeStep step;
      step.fail(noMemoryError());
      return step;
    }
  }

 private:
  enum class Phase { StreamHeader, Boundary, Block, Output, Ended };
  enum class Stop { NeedsInput, NeedsRoom, MemberEnd, Damaged, NoMemory };

  DecodeStep decodeSteps(const char* input, std::size_t inputSize, char* output, std::size_t outputSize);
  Stop run(BitReader& bits, char* output, std::size_t room, std::size_t& produced);
  Stop readStreamHeader(BitReader& bits);
  Stop readBoundary(BitReader& bits);
  bool makeRoomFor(unsigned level);
  void dropRead();
  std::size_t keepUpTo(std::uint64_t bit, std::size_t offered, std::size_t fromCall);

  Phase phase_ = Phase::StreamHeader;
  std::vector<unsigned char> held_;  // input taken and not yet all read
  std::uint64_t bit_ = 0;            // where reading goes on, in bits from held_'s first
  unsigned level_ = 9;
  std::uint32_t blockCrc_ = 0;
  std::uint32_t combined_ = 0;
  BlockText text_;
  BlockReader reader_;
  BlockWriter writer_;
  std::optional<std::size_t> checkedAt_;  // this call's bytes up to the last block whose CRC passed
};

DecodeStep Bzip2Decoder::decodeSteps(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) {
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
    case Stop::NoMemory: step.fail(noMemoryError()); break;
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
            writer_.begin(text_, reader_.randomised());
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
  // The origin is a row of the block's text, so below its size; the
  // reference decoder refuses it only past 10 more than the level allows
  // (the text's size is not known yet), and so here. A row past the text
  // is damage the block reader finds once the size is known.
  if (origin > 10 + kLevelBytes * level_) return Stop::Damaged;
  reader_.begin(origin, randomised);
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

}  // namespace

std::unique_ptr<Decoder> makeBzip2Decoder() { return makeBzip2Decoder(kWalkChunk); }

std::unique_ptr<Decoder> makeBzip2Decoder(std::uint32_t walkChunk) { return std::make_unique<Bzip2Decoder>(walkChunk); }

}  // namespace brondel::io
