// The decompressed bytes of a compressed input whose pieces decode apart
// (zstd frames, BGZF members, bzip2 blocks): pieces are decoded several at
// once, on workers, and given out in order. Only pieces that the format's
// finder vouches for and that decode whole are decoded at once. A piece a
// worker could not decode whole (damaged, or larger than the budget lets
// its room grow) costs that piece only: it is decoded in turn, in the
// reading thread (a member from the input, a bzip2 block from its own
// bytes), and pieces go on after it. Where that fails too, and from
// whatever the finder vouches for no more (another kind of member,
// trailing bytes, a cut, a read error), the input is decoded in turn from
// there to the end, exactly as on one thread: pieces decoded ahead are
// dropped. A piece not yet whole when the input would have to be waited
// for is decoded in turn as its bytes come, one member, so that what has
// arrived is given out at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "io/decode/compression.h"
#include "io/decode/decoded_ledger.h"
#include "io/decode/decoded_source.h"
#include "io/decode/decoder.h"
#include "io/decode/decoding_source.h"
#include "io/decode/piece_finder.h"
#include "io/replay_source.h"
#include "pipeline/piece_buffers.h"
#include "pipeline/piece_queue.h"
#include "pipeline/prefetch_source.h"

namespace brondel::pipeline {

// How what is decoded in turn is read, from `decoder`: in blocks, read
// ahead on a thread of their own only when `toTheEnd`; none: the decoder is
// read straight.
using InTurnReader = std::function<std::unique_ptr<PrefetchSource>(io::ByteSource& decoder, bool toTheEnd)>;

// The values: ConversionOptions.
struct ParallelDecoding {
  io::Compression compression = io::Compression::None;  // one whose pieces decode apart
  unsigned threads = 0;                                 // decoding threads
  std::uint64_t memory = 0;                             // pieces held at once: compressed and decoded bytes
  std::uint64_t decodedAheadPerThread = 0;              // decoded room queued for each thread
  std::size_t piecesAheadPerThread = 0;                 // pieces queued for each thread at most
  std::size_t compressedBlockSize = 0;
  io::PieceLimits limits;
  PieceBufferSizes bufferSizes;
  InTurnReader inTurnReader;
  io::TextTally* tally = nullptr;  // counts the bytes given out too, when given
};

class ParallelDecodingSource final : public io::DecodedSource {
 public:
  // `compressed` starts with a member of the format.
  ParallelDecodingSource(io::ReplaySource& compressed, ParallelDecoding settings);
  ParallelDecodingSource(const ParallelDecodingSource&) = delete;
  ParallelDecodingSource& operator=(const ParallelDecodingSource&) = delete;
  ~ParallelDecodingSource() override = default;

  io::ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override;
  void clearInterrupt() override;
  bool mayWait() const override;

  std::uint64_t decodedBytes() const override;
  bool verifiedThrough(std::uint64_t offset) const override;
  const io::DecodedLedger& ledger() const override { return ledger_; }

  // Stops the in-turn reader's read-ahead (a read under way is
  // interrupted); reads go on in the caller's thread. Before
  // decodedBytes() or verifiedThrough() is asked, and before the compressed
  // input is closed.
  void stopReadingAhead();

 private:
  enum class Mode {
    Pieces,                // finding pieces, decoding them at once, giving them out in order
    DrainingBeforeInTurn,  // what follows the pieces queued is decoded in turn: they are given out first
    OneMemberInTurn,       // a piece not whole when the input would wait: decoded here, then Pieces again
    OnePieceInTurn,        // the head, a piece inside a member not decoded whole: decoded here from its bytes
    HandingBack,           // the input is being given back to decode it in turn: no read may fail here and go on
    InTurnToEnd,           // decoded here to the end, as on one thread
    Failed,                // no memory even to decode in turn: every read answers noMemoryError()
  };
  enum class Step { Progressed, WaitForHead, Interrupted };

  // The moves between modes (docs/architecture.md draws them). HandingBack
  // lies between decoding pieces and decoding in turn, either way.
  static constexpr bool moveAllowed(Mode from, Mode to) {
    switch (from) {
      case Mode::Pieces:
        return to == Mode::DrainingBeforeInTurn || to == Mode::OnePieceInTurn || to == Mode::HandingBack ||
               to == Mode::Failed;
      case Mode::DrainingBeforeInTurn:
        return to == Mode::OnePieceInTurn || to == Mode::HandingBack || to == Mode::Failed;
      case Mode::OneMemberInTurn: return to == Mode::Pieces || to == Mode::Failed;
      case Mode::OnePieceInTurn:
        return to == Mode::Pieces || to == Mode::DrainingBeforeInTurn || to == Mode::HandingBack || to == Mode::Failed;
      case Mode::HandingBack: return to == Mode::InTurnToEnd || to == Mode::OneMemberInTurn || to == Mode::Failed;
      case Mode::InTurnToEnd: return to == Mode::Failed;
      case Mode::Failed: return false;
    }
    return false;
  }
  void moveTo(Mode next);

  struct PiecesRead {
    io::ReadResult result;
    bool modeChanged = false;  // nothing read: read on in the new mode
  };
  PiecesRead readPieces(char* buffer, std::size_t capacity);
  bool startOnePieceInTurn();
  PiecesRead readOnePieceInTurn(char* buffer, std::size_t capacity);
  io::ReadResult giveWayToMemory(char* buffer, std::size_t capacity);
  Step findPiece();
  Step queuePiece(const io::FoundPiece& found);
  Step readMore();
  void dropPiecesGivenOut();
  void startInTurn(Mode mode);
  void handBackUnread();
  void makeInTurnReader(bool toTheEnd);
  void resumePieces();
  // What is decoded in turn, as it is read: through the in-turn reader, or
  // from the decoder.
  io::ByteSource& inTurnReader() const {
    return inTurnBlocks_ ? static_cast<io::ByteSource&>(*inTurnBlocks_) : *inTurn_;
  }
  std::string_view pending() const { return {pending_.data() + pendingBegin_, pending_.size() - pendingBegin_}; }

  // Who writes each field. "The reading thread" is whichever thread reads
  // this source (one at a time: a worker of the values under its read
  // lock, the read-ahead thread, or the conversion's own).
  io::ReplaySource& compressed_;  // read by the reading thread; interrupted by any
  const ParallelDecoding settings_;
  std::unique_ptr<io::PieceFinder> finder_;  // the reading thread's alone: workers get pieces' bytes, never it
  Mode mode_ = Mode::Pieces;                 // the reading thread's alone, changed only by moveTo()

  // The reading thread's alone.
  std::vector<char> pending_;  // compressed bytes read, in no piece yet: from pendingBegin_
  std::size_t pendingBegin_ = 0;
  bool inputEnded_ = false;   // the compressed input ended (cleanly or not)
  io::FoundPiece notAPiece_;  // where the pieces stop, as the finder answered last
  // The head piece decoded in turn (OnePieceInTurn): its decoder, how many
  // of its bytes it took, and the mode to go back to once it has ended.
  std::unique_ptr<io::Decoder> pieceDecoder_;
  std::size_t pieceConsumed_ = 0;
  Mode afterPiece_ = Mode::Pieces;
  // The reading thread's, but for the memory count, which a worker grows
  // for the piece it decodes (PieceBuffers::grow, atomic).
  PieceBuffers buffers_;
  // The reading thread's, but for each queued piece, which is its worker's
  // until decoded or failed (PieceQueue's lock).
  PieceQueue pieces_;
  std::unique_ptr<io::DecodingSource> inTurn_;    // decoding members in turn (set by the reading thread)
  std::unique_ptr<PrefetchSource> inTurnBlocks_;  // its reader, when it has one (set under mutex_)
  // What is given out, verified and checked, whoever decodes it: written by
  // the reading thread, and, in InTurnToEnd with an in-turn reader, by that
  // reader's thread, which alone reads inTurn_ then; read once no thread
  // reads ahead any more (stopReadingAhead()).
  io::DecodedLedger ledger_;

  mutable std::mutex mutex_;  // an interruption against the in-turn reader's start
  bool readerInterrupted_ = false;
};

}  // namespace brondel::pipeline
