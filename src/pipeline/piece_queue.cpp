#include "pipeline/piece_queue.h"

#include <algorithm>
#include <new>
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

// A worker: decodes the queued pieces, oldest first, until stopped. Its
// allocations' std::bad_alloc ends here, as a piece's NoMemory.
void PieceQueue::work() {
  std::unique_ptr<io::Decoder> decoder;
  try {
    decoder = makeDecoder_();
  } catch (const std::bad_alloc&) {
    // Every piece this worker takes says so.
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
    Piece::State ended = Piece::State::NoMemory;
    try {
      if (decoder) ended = decode(*decoder, *piece);
    } catch (const std::bad_alloc&) {
      ended = Piece::State::NoMemory;
    }
    {
      std::lock_guard lock(mutex_);
      piece->state = ended;
    }
    pieceDone_.notify_all();
  }
}

// Decodes the piece into its buffer: how that ended.
Piece::State PieceQueue::decode(io::Decoder& decoder, Piece& piece) {
  const std::string_view bytes = piece.memberBytes();
  const io::WholeMember member = piece.found.decodedStart != 0
                                     ? decodeGrowing(decoder, piece, bytes)
                                     : decoder.decodeWhole(bytes, piece.decoded.bytes.get(), piece.decoded.capacity);
  piece.decodedSize = member.size;
  switch (member.outcome) {
    case io::WholeMember::Outcome::Decoded: return Piece::State::Decoded;
    case io::WholeMember::Outcome::NotWhole: break;
    case io::WholeMember::Outcome::NoMemory: return Piece::State::NoMemory;
  }
  return Piece::State::NotWhole;
}

// decodeWhole() for a piece whose room starts below what it may decode
// to: as it fills, the room doubles, up to one byte more than that, where
// the pieces' budget allows; a piece larger than that is not whole here.
io::WholeMember PieceQueue::decodeGrowing(io::Decoder& decoder, Piece& piece, std::string_view bytes) {
  if (const std::error_code failure = decoder.startMember()) return io::WholeMember::failed(failure);
  const std::size_t most = static_cast<std::size_t>(piece.found.decodedBound) + 1;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == piece.decoded.capacity) {
      if (produced == most) return {};  // more than the piece may hold
      switch (buffers_.grow(piece.decoded, std::min(most, produced * 2), produced)) {
        case PieceBuffers::Growth::Grown: break;
        case PieceBuffers::Growth::PastBudget: return {};
        case PieceBuffers::Growth::NoMemory: return {io::WholeMember::Outcome::NoMemory, 0};
      }
    }
    const io::DecodeStep step = decoder.decode(bytes.data() + consumed, bytes.size() - consumed,
                                               piece.decoded.bytes.get() + produced, piece.decoded.capacity - produced);
    consumed += step.consumed;
    produced += step.produced;
    if (step.state == io::DecodeStep::State::Failed) return io::WholeMember::failed(step.error);
    if (step.state == io::DecodeStep::State::MemberEnd) {
      if (consumed == bytes.size() && produced < most) return io::WholeMember::decoded(produced);
      return {};
    }
    if (step.consumed == 0 && step.produced == 0) return {};  // cut short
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
    case Piece::State::NotWhole: return HeadWait::NotWhole;
    case Piece::State::NoMemory: return HeadWait::NoMemory;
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
    switch (piece->state) {
      case Piece::State::Decoded: return piece->given < piece->decodedSize;
      case Piece::State::NotWhole:
      case Piece::State::NoMemory: return true;  // decoded in turn
      case Piece::State::Queued: break;
    }
    return piece->found.holdsData && piece->found.decodedBound > 0;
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
