#include "pipeline/parallel_decoding_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "io/decode/format.h"
#include "io/error.h"

namespace brondel::pipeline {

ParallelDecodingSource::ParallelDecodingSource(io::ReplaySource& compressed, ParallelDecoding settings)
    : compressed_(compressed),
      settings_(std::move(settings)),
      finder_(io::makePieceFinder(settings_.compression, settings_.limits)),
      buffers_(settings_.memory, settings_.threads, settings_.bufferSizes),
      pieces_(settings_.compression, settings_.threads, buffers_),
      ledger_(settings_.tally) {
  // The workers start with the first piece to decode: a run that gives way
  // to memory before has none to give up.
  if (!finder_) startInTurn(Mode::InTurnToEnd);
}

io::ReadResult ParallelDecodingSource::read(char* buffer, std::size_t capacity) {
  try {
    for (;;) {
      switch (mode_) {
        case Mode::Pieces:
        case Mode::DrainingBeforeInTurn:
          if (const PiecesRead read = readPieces(buffer, capacity); !read.modeChanged) return read.result;
          break;
        case Mode::OnePieceInTurn:
          if (const PiecesRead read = readOnePieceInTurn(buffer, capacity); !read.modeChanged) return read.result;
          break;
        case Mode::OneMemberInTurn: {
          const io::ReadResult read = inTurnReader().read(buffer, capacity);
          if (!read.ended()) return read;
          resumePieces();  // the member has ended whole
          break;
        }
        case Mode::InTurnToEnd: return inTurnReader().read(buffer, capacity);
        case Mode::HandingBack:
        case Mode::Failed: return {0, io::noMemoryError()};
      }
    }
  } catch (const std::bad_alloc&) {
    return giveWayToMemory(buffer, capacity);
  }
}

// No memory for what decoding pieces needs (an allocation of this thread
// here, or a worker's for the head piece): the workers and every piece are
// given up, and the input is decoded in turn from the first byte not given
// out, on this thread alone, as on one CPU. Only when that cannot be had
// either, or it is what ran out, does every read answer noMemoryError().
io::ReadResult ParallelDecodingSource::giveWayToMemory(char* buffer, std::size_t capacity) {
  if (mode_ == Mode::Pieces || mode_ == Mode::DrainingBeforeInTurn || mode_ == Mode::OnePieceInTurn) {
    try {
      startInTurn(Mode::InTurnToEnd);
      return read(buffer, capacity);
    } catch (const std::bad_alloc&) {
    }
  }
  pieces_.stopWorkers();
  moveTo(Mode::Failed);
  return {0, io::noMemoryError()};
}

// Gives out the decoded pieces in order, finding and queueing more while
// there is room; answers that the mode changed once it has.
ParallelDecodingSource::PiecesRead ParallelDecodingSource::readPieces(char* buffer, std::size_t capacity) {
  const PiecesRead kModeChanged{{}, true};
  for (;;) {
    // The workers are kept busy: while the head piece is being decoded,
    // whatever there is room for is queued; once it is decoded, it is
    // given out as soon as a piece waits for each worker.
    while (mode_ == Mode::Pieces && !pieces_.headReadyAndWorkersFed()) {
      const Step step = findPiece();
      if (step == Step::Interrupted) return {{0, io::interruptedError()}};
      if (step == Step::WaitForHead) break;
    }
    if (mode_ != Mode::Pieces && mode_ != Mode::DrainingBeforeInTurn) return kModeChanged;
    if (pieces_.empty()) {
      // What follows the pieces (another member, the end, a read error) is
      // decoded in turn.
      startInTurn(Mode::InTurnToEnd);
      return kModeChanged;
    }
    switch (pieces_.waitForHead()) {
      case PieceQueue::HeadWait::Decoded: break;
      case PieceQueue::HeadWait::Interrupted: return {{0, io::interruptedError()}};
      case PieceQueue::HeadWait::NoMemory: return {giveWayToMemory(buffer, capacity)};
      case PieceQueue::HeadWait::NotWhole:
        // It costs that piece only: a piece that begins a member (a zstd
        // frame, a BGZF member) is decoded in turn from the input, one
        // inside a member (a bzip2 block) from its own bytes; pieces go on
        // after it.
        if (!finder_->resume(pieces_.head().found)) {
          startInTurn(Mode::OneMemberInTurn);
        } else if (!startOnePieceInTurn()) {
          return {giveWayToMemory(buffer, capacity)};
        }
        return kModeChanged;
    }
    Piece& head = pieces_.head();
    const std::size_t n = std::min(capacity, head.decodedSize - head.given);
    std::memcpy(buffer, head.decoded.bytes.get() + head.given, n);
    head.given += n;
    ledger_.gaveOut({buffer, n});
    if (head.given == head.decodedSize) dropPiecesGivenOut();
    if (n > 0) return {{n, {}}};
  }
}

// The head piece, inside a member, not decoded whole by its worker: its
// decoder reads it here as the member of its own that a worker reads,
// while the workers go on with the pieces after it. False: no memory.
bool ParallelDecodingSource::startOnePieceInTurn() {
  pieceDecoder_ = io::makeDecoder(settings_.compression);
  if (pieceDecoder_->startMember()) return false;
  pieceConsumed_ = 0;
  afterPiece_ = mode_;
  moveTo(Mode::OnePieceInTurn);
  return true;
}

// Gives out the head piece as it decodes. Once it has ended whole, its
// checks passed, pieces go on after it. Where it does not (damaged, or no
// piece at all: a magic inside a block's data), the input is read on in
// turn from it to the end, which finds what one thread finds; what was
// given of it is not given again.
ParallelDecodingSource::PiecesRead ParallelDecodingSource::readOnePieceInTurn(char* buffer, std::size_t capacity) {
  Piece& head = pieces_.head();
  const std::string_view bytes = head.memberBytes();
  for (;;) {
    const io::DecodeStep step =
        pieceDecoder_->decode(bytes.data() + pieceConsumed_, bytes.size() - pieceConsumed_, buffer, capacity);
    pieceConsumed_ += step.consumed;
    const bool failed = step.state == io::DecodeStep::State::Failed;
    if (failed && io::isNoMemory(step.error)) return {giveWayToMemory(buffer, capacity)};
    const bool ended = step.state == io::DecodeStep::State::MemberEnd;
    const bool cutShort = step.state == io::DecodeStep::State::Running && step.consumed == 0 && step.produced == 0;
    if (failed || cutShort || (ended && pieceConsumed_ != bytes.size())) {
      startInTurn(Mode::InTurnToEnd);
      return {{}, true};
    }
    head.given += step.produced;
    ledger_.gaveOut({buffer, step.produced});
    if (ended) {
      pieceDecoder_.reset();
      head.decodedSize = head.given;
      moveTo(afterPiece_);
      dropPiecesGivenOut();
    }
    if (step.produced > 0) return {{step.produced, {}}};
    if (ended) return {{}, true};
  }
}

// Drops the head piece, given out, and the pieces after it that hold
// nothing to decode (a bzip2 stream's end), so that a member verified by
// what follows its last bytes is known to be once those are given out, as
// the decoder on one thread knows it. A piece decoded whole passed its
// checks, when it carries any.
void ParallelDecodingSource::dropPiecesGivenOut() {
  for (bool first = true; !pieces_.empty(); first = false) {
    const Piece& piece = pieces_.head();
    if (!first && (piece.found.holdsData || piece.decodedSize != 0)) return;
    if (piece.found.checked) {
      ledger_.checkPassed();
    } else {
      ledger_.checkMissing();
    }
    if (piece.found.endsMember) ledger_.verifiedAll();
    std::unique_ptr<Piece> done = pieces_.popHead();
    buffers_.keep(std::move(done->compressed));
    buffers_.keep(std::move(done->decoded));
  }
}

// Finds the next piece and queues it when it is whole and there is room.
// WaitForHead: the head piece must be given out first (there is one).
ParallelDecodingSource::Step ParallelDecodingSource::findPiece() {
  const std::string_view bytes = pending();
  // Empty at the end (or a read error): what that means, the finder says.
  const io::FoundPiece found = bytes.empty() && !inputEnded_ ? io::FoundPiece{io::FoundPiece::Kind::NeedMore}
                                                             : finder_->find(bytes, inputEnded_);
  switch (found.kind) {
    case io::FoundPiece::Kind::Other:
      notAPiece_ = found;
      moveTo(Mode::DrainingBeforeInTurn);
      return Step::Progressed;
    case io::FoundPiece::Kind::NeedMore:
      notAPiece_ = found;  // where one member would be decoded in turn, if the input waits
      return readMore();
    case io::FoundPiece::Kind::Whole: return queuePiece(found);
  }
  return Step::Progressed;
}

// Enough pieces to keep every worker busy, not many more. A failed
// allocation here leaves every piece as it was: read() then gives way to
// memory, in turn from here when none is queued.
ParallelDecodingSource::Step ParallelDecodingSource::queuePiece(const io::FoundPiece& found) {
  const bool first = pieces_.empty();
  const std::uint64_t ahead = settings_.threads * settings_.decodedAheadPerThread;
  if (!first && (pieces_.count() >= settings_.piecesAheadPerThread * settings_.threads ||
                 pieces_.decodedRoom() + found.startRoom() + 1 > ahead)) {
    return Step::WaitForHead;
  }
  notAPiece_ = found;
  if (found.holdsData && !pieces_.workersStarted() && !pieces_.startWorkers()) {
    startInTurn(Mode::InTurnToEnd);  // no thread to decode on
    return Step::Progressed;
  }
  auto piece = std::make_unique<Piece>();
  piece->compressed = buffers_.take(found.size, first);
  if (piece->compressed.bytes) piece->decoded = buffers_.take(static_cast<std::size_t>(found.startRoom()) + 1, first);
  if (!piece->decoded.bytes) {
    buffers_.keep(std::move(piece->compressed));
    return Step::WaitForHead;
  }
  const std::string_view bytes = pending();
  piece->standalone = finder_->standaloneMember(bytes, found);
  std::memcpy(piece->compressed.bytes.get(), bytes.data(), found.size);
  piece->found = found;
  pieces_.push(std::move(piece));
  finder_->taken();
  // A last byte that the piece shares with the next stays for the next.
  pendingBegin_ += found.size - (found.endBits != 0 ? 1 : 0);
  return Step::Progressed;
}

// More compressed bytes for the piece that is not whole yet. When the
// input would have to be waited for, the pieces decoded come first; with
// none, the piece is decoded in turn as its bytes arrive.
ParallelDecodingSource::Step ParallelDecodingSource::readMore() {
  if (compressed_.mayWait()) {
    if (!pieces_.empty()) return Step::WaitForHead;
    if (!pending().empty()) {
      startInTurn(Mode::OneMemberInTurn);
      return Step::Progressed;
    }
  }
  if (pendingBegin_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingBegin_));
    pendingBegin_ = 0;
  }
  const std::size_t size = pending_.size();
  pending_.resize(size + settings_.compressedBlockSize);
  const io::ReadResult read = compressed_.read(pending_.data() + size, settings_.compressedBlockSize);
  pending_.resize(size + read.size);
  if (read.interrupted()) return Step::Interrupted;
  // The end or a read error: the replayed input answers it again in turn.
  if (read.size == 0) inputEnded_ = true;
  return Step::Progressed;
}

void ParallelDecodingSource::stopReadingAhead() {
  if (inTurnBlocks_) inTurnBlocks_->stop();
}

// The reader's wait is interrupted: for a piece, for a block read ahead,
// or for the compressed input (which the thread reading ahead, when there
// is one, reads instead, and goes on reading).
void ParallelDecodingSource::interrupt() {
  {
    std::lock_guard lock(mutex_);
    readerInterrupted_ = true;
    if (inTurnBlocks_) {
      inTurnBlocks_->interrupt();
    } else {
      compressed_.interrupt();
    }
  }
  pieces_.interruptWait();
}

void ParallelDecodingSource::clearInterrupt() {
  {
    std::lock_guard lock(mutex_);
    readerInterrupted_ = false;
    if (inTurnBlocks_) inTurnBlocks_->clearInterrupt();
    compressed_.clearInterrupt();
  }
  pieces_.clearInterrupt();
}

bool ParallelDecodingSource::mayWait() const {
  switch (mode_) {
    case Mode::Pieces:
    case Mode::DrainingBeforeInTurn: return !pieces_.textToGive() && compressed_.mayWait();
    // Past the member, a read needs the input.
    case Mode::OneMemberInTurn: return compressed_.mayWait();
    case Mode::OnePieceInTurn: return false;  // its bytes are all here
    case Mode::InTurnToEnd: return inTurnReader().mayWait();
    case Mode::HandingBack:
    case Mode::Failed: break;
  }
  return false;
}

std::uint64_t ParallelDecodingSource::decodedBytes() const { return ledger_.givenOut(); }

bool ParallelDecodingSource::verifiedThrough(std::uint64_t offset) const { return ledger_.verifiedAt(offset); }

// Every change of mode: only the moves the table of modes allows (checked
// in the sanitizer and fuzzing builds).
void ParallelDecodingSource::moveTo(Mode next) {
#ifdef BRONDEL_CHECKED
  if (!moveAllowed(mode_, next)) std::abort();
#endif
  mode_ = next;
}

}  // namespace brondel::pipeline
