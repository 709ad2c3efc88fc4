// One compressed format's decoder, fed and drained by DecodingSource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "io/decode/compression.h"

namespace brondel::io {

struct DecodeStep {
  enum class State {
    Running,    // more input or more output room is needed
    MemberEnd,  // the member ended and its last byte was produced
    Failed,     // see `error`
  };
  std::size_t consumed = 0;  // input bytes taken
  std::size_t produced = 0;  // output bytes written
  State state = State::Running;
  std::error_code error;  // when Failed: a decodeError(), or noMemoryError()
  // Of the bytes produced, those up to where a check last passed inside the
  // member (a bzip2 block's CRC): it vouches for every byte since the
  // check before. At MemberEnd the member's own checks vouch for the rest.
  std::optional<std::size_t> checkedThrough;
  // At MemberEnd: no check vouches for the member's bytes (a zstd frame
  // that carries no checksum).
  bool memberUnchecked = false;

  void fail(std::error_code failure) {
    state = State::Failed;
    error = failure;
  }
};

// What decodeWhole() made of one member lying in memory.
struct WholeMember {
  enum class Outcome {
    Decoded,   // `size` bytes
    NotWhole,  // not exactly one sound member within the room: damaged, cut short, followed by more bytes, too large
    NoMemory,  // the decoder's own memory could not be had
  };
  Outcome outcome = Outcome::NotWhole;
  std::size_t size = 0;

  static WholeMember decoded(std::size_t size) { return {Outcome::Decoded, size}; }
  // A failure's outcome: NoMemory when `error` says so.
  static WholeMember failed(const std::error_code& error);
};

// Where a member is read on from in its middle, by a decoder that did not
// read what came before: a bzip2 stream's state at one of its blocks,
// which its block finder knows from the headers before it.
struct InStream {
  unsigned level = 9;          // the stream's block size level
  std::uint32_t combined = 0;  // the CRCs of the stream's blocks before, folded
  unsigned firstBit = 0;       // the bit of its first byte the block begins at (0: the first)
};

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Readies the decoder for a member (a gzip member, a zstd frame, an xz or
  // bzip2 stream) that begins with the next input byte; fails only when
  // memory cannot be had (noMemoryError()).
  virtual std::error_code startMember() = 0;

  // Readies the decoder for the rest of a member from `at` on, the next
  // input byte holding its first bit; fails only when memory cannot be
  // had (noMemoryError()). Only a format whose pieces lie inside members has such
  // places (bzip2): the others never get here.
  virtual std::error_code resumeMember(const InStream& /*at*/) {
    return std::make_error_code(std::errc::not_supported);
  }

  // Decodes what it can of `input` into `output` (size >= 1). A call that
  // neither consumes nor produces needs more input than it was given.
  virtual DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) = 0;

  // No input follows what decode() is given from now on (the compressed
  // input ended, or failed): a decoder that works ahead on threads of its
  // own first gives out everything they decode, so that a call that
  // neither consumes nor produces comes only once nothing more can come
  // out, as on one thread.
  virtual void inputEnds() {}

  // Decodes `member`, one whole member lying in memory, into
  // [output, output + capacity): Decoded when it is exactly one sound
  // member decoding to fewer than `capacity` bytes. Readies the decoder
  // itself. By default, decodeInPlace() until the member ends.
  virtual WholeMember decodeWhole(std::string_view member, char* output, std::size_t capacity);

 protected:
  // decode(), as decodeWhole() calls it: a member that fails there is
  // decoded again as it comes, so what it gives before damage does not
  // matter. By default, decode() itself.
  virtual DecodeStep decodeInPlace(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) {
    return decode(input, inputSize, output, outputSize);
  }
};

// How many threads a decoder may use for a member whose pieces decode
// apart (the blocks of an xz stream), and the memory they may take
// together; a member whose pieces need more decodes on fewer threads.
// 1: the caller's thread alone.
struct DecoderThreads {
  unsigned threads = 1;
  std::uint64_t memory = 0;
};

std::unique_ptr<Decoder> makeGzipDecoder();
std::unique_ptr<Decoder> makeZstdDecoder();
std::unique_ptr<Decoder> makeXzDecoder(const DecoderThreads& threads);
std::unique_ptr<Decoder> makeBzip2Decoder();

// The decoder for `compression` (not None).
std::unique_ptr<Decoder> makeDecoder(Compression compression, const DecoderThreads& threads = {});

}  // namespace brondel::io
