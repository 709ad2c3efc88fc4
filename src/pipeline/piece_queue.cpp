#include "pipeline/piece_queue.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

#include "io/decode/format.h"

namespace brondel::pipeline {

// Fewer threads than asked for: those started decode. Again after
// stopWorkers(), when pieces are found again.
bool PieceQueue::startWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  return io::os::Thread::startSeveral(workers_, threads_, [this] { work(); });
}

void PieceQueue::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (io::os::Thread& worker : workers_) worker.join();
  workers_.clear();
}

// A worker: decodes the queued pieces, oldest first, until stopped.
void PieceQueue::work() {
  std::unique_ptr<io::Decoder> decoder;
  try {
    decoder = io::makeDecoder(compression_);
  } catch (const std::bad_alloc&) {
    // Every piece this worker takes fails, and is decoded in turn instead.
  }
  for (;;) {
    Piece* piece = nullptr;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      piece = queue_.front();
      queue_.pop_front();
    }
    bool whole = false;
    try {
      whole = decoder && decode(*decoder, *piece);
    } catch (const std::bad_alloc&) {
      // Decoded in turn instead, as a damaged piece is.
    }
    {
      std::lock_guard lock(mutex_);
      piece->state = whole ? Piece::State::Decoded : Piece::State::Failed;
    }
    pieceDone_.notify_all();
  }
}

// True when the piece decodes whole into its buffer.
bool PieceQueue::decode(io::Decoder& decoder, Piece& piece) {
  const std::string_view bytes = piece.standalone.empty() ? piece.compressedBytes() : piece.standalone;
  if (piece.found.decodedStart != 0) return decodeGrowing(decoder, piece, bytes);
  const std::optional<std::size_t> size = decoder.decodeWhole(bytes, piece.decoded.bytes.get(), piece.decoded.capacity);
  piece.decodedSize = size.value_or(0);
  return size.has_value();
}

// The same for a piece whose room starts below what it may decode to: as
// it fills, the room doubles, up to one byte more than that, where the
// pieces' budget allows; a piece it does not is decoded in turn instead.
bool PieceQueue::decodeGrowing(io::Decoder& decoder, Piece& piece, std::string_view bytes) {
  if (decoder.startMember()) return false;
  const std::size_t most = static_cast<std::size_t>(piece.found.decodedBound) + 1;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == piece.decoded.capacity) {
      if (produced == most) return false;  // more than the piece may hold
      if (!buffers_.grow(piece.decoded, std::min(most, produced * 2), produced)) return false;
    }
    const io::DecodeStep step = decoder.decode(bytes.data() + consumed, bytes.size() - consumed,
                                               piece.decoded.bytes.get() + produced, piece.decoded.capacity - produced);
    consumed += step.consumed;
    produced += step.produced;
    if (step.state == io::DecodeStep::State::Failed) return false;
    if (step.state == io::DecodeStep::State::MemberEnd) {
      piece.decodedSize = produced;
      return consumed == bytes.size() && produced < most;
    }
    if (step.consumed == 0 && step.produced == 0) return false;  // cut short
  }
}

void PieceQueue::push(std::unique_ptr<Piece> piece) {
  Piece& queued = *piece;
  // Counted before a worker may take it: its room may grow from then on.
  queued.roomQueued = queued.decoded.capacity;
  const bool toDecode = queued.found.holdsData;
  if (!toDecode) queued.state = Piece::State::Decoded;  // a stream's header or end
  pieces_.push_back(std::move(piece));
  if (toDecode) {
    try {
      std::lock_guard lock(mutex_);
      queue_.push_back(&queued);
    } catch (const std::bad_alloc&) {
      pieces_.pop_back();
      throw;
    }
  }
  decodedRoom_ += queued.roomQueued;
  queued_.notify_one();
}

std::unique_ptr<Piece> PieceQueue::popHead() {
  std::unique_ptr<Piece> piece = std::move(pieces_.front());
  pieces_.pop_front();
  decodedRoom_ -= piece->roomQueued;
  return piece;
}

PieceQueue::HeadWait PieceQueue::waitForHead() {
  const Piece& piece = head();
  std::unique_lock lock(mutex_);
  pieceDone_.wait(lock, [&] { return piece.state != Piece::State::Queued || waitInterrupted_; });
  switch (piece.state) {
    case Piece::State::Decoded: return HeadWait::Decoded;
    case Piece::State::Failed: return HeadWait::Failed;
    case Piece::State::Queued: break;
  }
  return HeadWait::Interrupted;
}

bool PieceQueue::headReadyAndWorkersFed() const {
  if (pieces_.empty()) return false;
  std::lock_guard lock(mutex_);
  return pieces_.front()->state != Piece::State::Queued && queue_.size() >= threads_;
}

bool PieceQueue::textToGive() const {
  std::lock_guard lock(mutex_);
  return std::any_of(pieces_.begin(), pieces_.end(), [](const std::unique_ptr<Piece>& piece) {
    if (piece->state == Piece::State::Decoded) return piece->given < piece->decodedSize;
    return piece->state == Piece::State::Failed || (piece->found.holdsData && piece->found.decodedBound > 0);
  });
}

void PieceQueue::freeDecoded() {
  for (const auto& piece : pieces_) {
    piece->decoded = {};
    std::string().swap(piece->standalone);
  }
}

void PieceQueue::clear() {
  pieces_.clear();
  decodedRoom_ = 0;
}

void PieceQueue::interruptWait() {
  {
    std::lock_guard lock(mutex_);
    waitInterrupted_ = true;
  }
  pieceDone_.notify_all();
}

void PieceQueue::clearInterrupt() {
  std::lock_guard lock(mutex_);
  waitInterrupted_ = false;
}

}  // namespace brondel::pipeline
