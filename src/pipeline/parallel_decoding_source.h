// The decompressed bytes of a compressed input whose pieces decode apart
// (zstd frames, BGZF members, bzip2 blocks), decoded several at once on
// threads of their own and given out in order. Only pieces that the format's finder vouches
// for and that decode whole are decoded apart; from the first that does not
// (damage, a cut, another kind of member, trailing bytes, a read error) the
// input is decoded member by member in the reading thread, from that piece
// on, exactly as on one thread (inside a bzip2 stream, after the head the
// finder makes for it): pieces decoded ahead are dropped. A piece
// not yet whole when the input would have to be waited for is decoded as
// its bytes come, so that what has arrived is given out at once.
// From a compressed input that never waits (a file) it is read directly,
// with no read-ahead thread in front: the pieces are decoded ahead already,
// and what is decoded in turn it reads in blocks itself, as any compressed
// input is read (the bytes given before damage depend on them), ahead to
// the end. From an input that may wait (a pipe) it is read through a
// read-ahead thread, as any decoder is, so that only that thread ever waits
// for the input.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "io/decode/compression.h"
#include "io/decode/decoded_source.h"
#include "io/decode/decoding_source.h"
#include "io/decode/piece_finder.h"
#include "io/replay_source.h"
#include "pipeline/prefetch_source.h"

namespace brondel::pipeline {

struct ParallelDecoding {
  io::Compression compression = io::Compression::None;            // one with a piece finder
  unsigned threads = 2;                                           // decoding threads
  std::uint64_t memory = std::uint64_t{128} << 20;                // pieces held at once: compressed and decoded bytes
  std::uint64_t decodedAheadPerThread = std::uint64_t{16} << 20;  // decoded room queued for each thread
  std::size_t compressedBlockSize = std::size_t{1} << 17;
  io::PieceLimits limits;
  // Read directly by the conversion (the input never waits): what is
  // decoded in turn is read in blocks, ahead to the end when `readAhead`.
  bool readDirectly = false;
  bool readAhead = false;
  std::size_t decodedBlockSize = std::size_t{1} << 18;
  std::size_t decodedBlocks = 4;
};

class ParallelDecodingSource final : public io::DecodedSource {
 public:
  // `compressed` starts with a member of the format.
  ParallelDecodingSource(io::ReplaySource& compressed, const ParallelDecoding& settings);
  ParallelDecodingSource(const ParallelDecodingSource&) = delete;
  ParallelDecodingSource& operator=(const ParallelDecodingSource&) = delete;
  ~ParallelDecodingSource() override { stopWorkers(); }

  io::ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override;
  void clearInterrupt() override;
  bool mayWait() const override;

  std::uint64_t decodedBytes() const override;
  bool verifiedThrough(std::uint64_t offset) const override;

  // Stops reading ahead (a read under way is interrupted); reads go on in
  // the caller's thread. Before decodedBytes() or verifiedThrough() is
  // asked, and before the compressed input is closed.
  void stopReadingAhead();

 private:
  // Room for a piece's compressed or decoded bytes, kept for the next
  // pieces once given out: fresh memory for every piece would be paged in
  // again each time.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };
  struct Piece {
    enum class State { Queued, Decoded, Failed };
    io::FoundPiece found;
    Buffer compressed;      // its bytes as they are in the input
    std::string form;       // what is decoded, when not those bytes
    Buffer decoded;         // one byte more than the piece may decode to
    std::size_t size = 0;   // decoded bytes
    std::size_t given = 0;  // of them given out
    State state = State::Queued;
  };
  enum class Step { Went, Wait, Interrupted };

  bool startWorkers();
  void stopWorkers();
  void work();
  static bool decode(io::Decoder& decoder, Piece& piece);

  io::ReadResult giveWayToMemory(char* buffer, std::size_t capacity);
  Step findPiece();
  Step readMore();
  Buffer takeBuffer(std::size_t capacity, bool always);
  void keepBuffer(Buffer buffer);
  void startInTurn(bool forGood);
  void readInTurnInBlocks(bool ahead);
  bool dropResumed(char* buffer, io::ReadResult& read);
  std::optional<io::ReadResult> readPieces(char* buffer, std::size_t capacity);
  bool headReadyAndWorkersFed() const;
  // What is decoded in turn, as it is read: in blocks, or from the decoder.
  io::ByteSource& inTurnReader() const {
    return inTurnBlocks_ ? static_cast<io::ByteSource&>(*inTurnBlocks_) : *inTurn_;
  }
  bool textToGive() const;
  void popGivenOut();
  void resumePieces();
  std::string_view pending() const { return {pending_.data() + pendingBegin_, pending_.size() - pendingBegin_}; }

  io::ReplaySource& compressed_;
  const ParallelDecoding settings_;
  std::unique_ptr<io::PieceFinder> finder_;

  // The reading thread's alone.
  std::vector<char> pending_;  // compressed bytes read, in no piece yet: from pendingBegin_
  std::size_t pendingBegin_ = 0;
  bool inputEnded_ = false;                    // the compressed input ended (cleanly or not)
  bool otherAhead_ = false;                    // what follows the pieces is decoded in turn
  io::FoundPiece other_;                       // where, as the finder answered
  std::deque<std::unique_ptr<Piece>> pieces_;  // handed to the workers, in input order
  std::vector<Buffer> spare_;
  std::uint64_t memory_ = 0;                      // every buffer's, spare ones too
  std::uint64_t queuedDecoded_ = 0;               // the queued pieces' decoded buffers
  std::unique_ptr<io::DecodingSource> inTurn_;    // decoding members in this thread
  std::unique_ptr<PrefetchSource> inTurnBlocks_;  // read a block at a time (set under mutex_)
  bool inTurnForGood_ = false;                    // to the end, not one member
  bool handingBack_ = false;                      // startInTurn() is giving the input back
  std::uint64_t inTurnDropped_ = 0;               // its decoded bytes before the input's, dropped
  std::uint64_t toDrop_ = 0;                      // of them, not yet read
  std::uint64_t decoded_ = 0;
  std::uint64_t verified_ = 0;
  bool anyVerified_ = false;
  std::error_code failed_;  // no memory: every read answers it

  mutable std::mutex mutex_;
  std::condition_variable queued_;     // a piece was queued, or the workers must stop
  std::condition_variable pieceDone_;  // a piece was decoded (or failed), or the reader is interrupted
  std::deque<Piece*> queue_;           // pieces no worker has taken yet
  bool stopping_ = false;
  bool readerInterrupted_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace brondel::pipeline
