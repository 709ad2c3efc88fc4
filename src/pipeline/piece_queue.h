// The pieces of a compressed input decoded at once: kept in input order
// for the reading thread, decoded by a pool of workers, oldest first. A
// piece queued is its worker's alone until its state says how its decoding
// ended; everything else here is the reading thread's, but for the waits
// it may be interrupted in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/decode/compression.h"
#include "io/decode/decoder.h"
#include "io/decode/piece_finder.h"
#include "io/os/thread.h"
#include "pipeline/piece_buffers.h"

namespace brondel::pipeline {

struct Piece {
  enum class State {
    Queued,    // not decoded yet
    Decoded,   // `decodedSize` bytes in `decoded`
    NotWhole,  // damaged, cut short, or larger than its room may grow within the budget
    NoMemory,  // memory to decode it could not be had
  };
  io::FoundPiece found;
  PieceBuffers::Buffer compressed;  // its bytes as they are in the input
  std::string standalone;           // what a worker decodes, when not those bytes: a member of its own
  PieceBuffers::Buffer decoded;     // one byte more than the piece may decode to (or its start room)
  std::size_t roomQueued = 0;       // `decoded`'s capacity when queued, counted in decodedRoom()
  std::size_t decodedSize = 0;      // decoded bytes
  std::size_t given = 0;            // of them given out
  State state = State::Queued;

  std::string_view compressedBytes() const { return {compressed.bytes.get(), found.size}; }
  // What a decoder reads for it: one member.
  std::string_view memberBytes() const { return standalone.empty() ? compressedBytes() : std::string_view(standalone); }
};

class PieceQueue {
 public:
  // Each worker's decoder (the format's, or one a test makes).
  using DecoderMaker = std::function<std::unique_ptr<io::Decoder>()>;

  // `buffers` grow a piece's decoded room while a worker decodes it.
  PieceQueue(io::Compression compression, unsigned threads, PieceBuffers& buffers)
      : PieceQueue([compression] { return io::makeDecoder(compression); }, threads, buffers) {}
  PieceQueue(DecoderMaker makeDecoder, unsigned threads, PieceBuffers& buffers)
      : makeDecoder_(std::move(makeDecoder)), threads_(threads), buffers_(buffers) {}
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;
  ~PieceQueue() { stopWorkers(); }

  // Starts the workers (again after stopWorkers()): false when not one
  // could be started.
  bool startWorkers();
  bool workersStarted() const { return !workers_.empty(); }
  // Stops the workers: a piece being decoded is decoded first.
  void stopWorkers();

  // Appends `piece`, handed to a worker when it holds something to decode
  // (else it is Decoded already). Throws std::bad_alloc, leaving the queue
  // as it was.
  void push(std::unique_ptr<Piece> piece);

  bool empty() const { return pieces_.empty(); }
  std::size_t count() const { return pieces_.size(); }
  Piece& head() { return *pieces_.front(); }
  Piece& at(std::size_t i) { return *pieces_[i]; }
  std::unique_ptr<Piece> popHead();
  // The decoded room of the pieces queued: how far decoding is ahead.
  std::uint64_t decodedRoom() const { return decodedRoom_; }

  enum class HeadWait { Decoded, NotWhole, NoMemory, Interrupted };
  // Waits until the head piece's decoding has ended, or the wait is interrupted.
  HeadWait waitForHead();
  // True when the head's decoding has ended and a piece waits for each worker.
  bool headReadyAndWorkersFed() const;
  // True when a piece may still give out text without the input being
  // read; those that hold none (a stream's header or end, an empty member)
  // do not count.
  bool textToGive() const;

  // After stopWorkers(): frees every piece's decoded bytes, keeping its
  // compressed ones, which go back to the input; then clear().
  void freeDecoded();
  void clear();

  void interruptWait();
  void clearInterrupt();

 private:
  void work();
  Piece::State decode(io::Decoder& decoder, Piece& piece);
  io::WholeMember decodeGrowing(io::Decoder& decoder, Piece& piece, std::string_view bytes);

  const DecoderMaker makeDecoder_;
  const unsigned threads_;
  PieceBuffers& buffers_;
  std::deque<std::unique_ptr<Piece>> pieces_;  // in input order
  std::uint64_t decodedRoom_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable queued_;     // a piece was queued, or the workers must stop
  std::condition_variable pieceDone_;  // a piece's decoding ended, or the wait is interrupted
  std::deque<Piece*> queue_;           // pieces no worker has taken yet
  bool stopping_ = false;
  bool waitInterrupted_ = false;
  std::vector<io::os::Thread> workers_;
};

}  // namespace brondel::pipeline
