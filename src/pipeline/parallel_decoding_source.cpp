#include "pipeline/parallel_decoding_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "io/decode/decoder.h"
#include "io/error.h"

namespace brondel::pipeline {

ParallelDecodingSource::ParallelDecodingSource(io::ReplaySource& compressed, const ParallelDecoding& settings)
    : compressed_(compressed),
      settings_(settings),
      finder_(io::makePieceFinder(settings.compression, settings.limits)) {
  // Without a finder the members are decoded in turn, here. The workers
  // start with the first piece to decode: a run that gives way to memory
  // before has none to give up.
  if (!finder_) startInTurn(true);
}

bool ParallelDecodingSource::startWorkers() {
  try {
    for (unsigned i = 0; i < settings_.threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those started decode.
  } catch (const std::bad_alloc&) {
  }
  return !workers_.empty();
}

void ParallelDecodingSource::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

// A worker: decodes the queued pieces, oldest first, until stopped.
void ParallelDecodingSource::work() {
  std::unique_ptr<io::Decoder> decoder;
  try {
    decoder = io::makeDecoder(settings_.compression);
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
    // A queued piece is its worker's alone until its state says otherwise.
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
bool ParallelDecodingSource::decode(io::Decoder& decoder, Piece& piece) {
  const std::string_view bytes =
      piece.form.empty() ? std::string_view(piece.compressed.bytes.get(), piece.found.size) : piece.form;
  const std::optional<std::size_t> size = decoder.decodeWhole(bytes, piece.decoded.bytes.get(), piece.decoded.capacity);
  piece.size = size.value_or(0);
  return size.has_value();
}

io::ReadResult ParallelDecodingSource::read(char* buffer, std::size_t capacity) {
  if (failed_) return {0, failed_};
  try {
    for (;;) {
      if (!inTurn_) {
        const std::optional<io::ReadResult> read = readPieces(buffer, capacity);
        if (read) return *read;
        continue;
      }
      io::ReadResult read = inTurnReader().read(buffer, capacity);
      if (dropResumed(buffer, read) && read.size == 0) continue;  // all of it dropped
      if (inTurnForGood_ || !read.ended()) return read;
      resumePieces();  // the one member decoded in turn has ended whole
    }
  } catch (const std::bad_alloc&) {
    return giveWayToMemory(buffer, capacity);
  }
}

// No memory for what decoding pieces needs: the workers and every piece
// are given up, and the input is decoded in turn from the first byte not
// given out, on this thread alone, as on one CPU. Only when that cannot be
// had either, or it is what ran out, does every read answer ENOMEM.
io::ReadResult ParallelDecodingSource::giveWayToMemory(char* buffer, std::size_t capacity) {
  if (!inTurn_ && !handingBack_) {
    try {
      startInTurn(true);
      return read(buffer, capacity);
    } catch (const std::bad_alloc&) {
    }
  }
  stopWorkers();
  failed_ = io::systemError(ENOMEM);
  return {0, failed_};
}

// Gives out the decoded pieces in order, finding and queueing more while
// there is room; nothing once it has switched to decoding in turn.
std::optional<io::ReadResult> ParallelDecodingSource::readPieces(char* buffer, std::size_t capacity) {
  for (;;) {
    // The workers are kept busy: while the head piece is being decoded,
    // whatever there is room for is queued; once it is decoded, it is
    // given out as soon as a piece waits for each worker.
    while (!otherAhead_ && !headReadyAndWorkersFed()) {
      const Step step = findPiece();
      if (step == Step::Interrupted) return io::ReadResult{0, io::interruptedError()};
      if (inTurn_) return std::nullopt;
      if (step == Step::Wait) break;
    }
    if (pieces_.empty()) {
      // What follows the pieces (another member, the end, a read error) is
      // decoded in turn.
      startInTurn(true);
      return std::nullopt;
    }
    Piece& head = *pieces_.front();
    std::unique_lock lock(mutex_);
    pieceDone_.wait(lock, [&] { return head.state != Piece::State::Queued || readerInterrupted_; });
    const Piece::State state = head.state;
    lock.unlock();
    if (state == Piece::State::Queued) return io::ReadResult{0, io::interruptedError()};
    if (state == Piece::State::Failed) {
      startInTurn(true);
      return std::nullopt;
    }
    const std::size_t n = std::min(capacity, head.size - head.given);
    std::memcpy(buffer, head.decoded.bytes.get() + head.given, n);
    head.given += n;
    decoded_ += n;
    if (head.given == head.size) popGivenOut();
    if (n > 0) return io::ReadResult{n, {}};
  }
}

// True when the head piece is decoded (or failed) and enough pieces are
// queued that no worker waits for one.
bool ParallelDecodingSource::headReadyAndWorkersFed() const {
  if (pieces_.empty()) return false;
  std::lock_guard lock(mutex_);
  return pieces_.front()->state != Piece::State::Queued && queue_.size() >= settings_.threads;
}

// Drops the head piece, given out, and the pieces after it that hold
// nothing to decode (a bzip2 stream's end), so that a member verified by
// what follows its last bytes is known to be once those are given out, as
// the decoder on one thread knows it.
void ParallelDecodingSource::popGivenOut() {
  for (bool first = true; !pieces_.empty(); first = false) {
    Piece& piece = *pieces_.front();
    if (!first && (piece.found.decoded || piece.size != 0)) return;
    if (piece.found.endsMember) {
      verified_ = decoded_;
      anyVerified_ = true;
    }
    queuedDecoded_ -= piece.decoded.capacity;
    keepBuffer(std::move(piece.compressed));
    keepBuffer(std::move(piece.decoded));
    pieces_.pop_front();
  }
}

// Queues the next piece when it is whole and there is room for it. Went:
// something changed; Wait: the head piece must be decoded first (there is
// one).
ParallelDecodingSource::Step ParallelDecodingSource::findPiece() {
  const std::string_view bytes = pending();
  // Empty at the end (or a read error): what that means, the finder says.
  const io::FoundPiece found = bytes.empty() && !inputEnded_ ? io::FoundPiece{io::FoundPiece::Kind::NeedMore}
                                                             : finder_->find(bytes, inputEnded_);
  switch (found.kind) {
    case io::FoundPiece::Kind::Other:
      otherAhead_ = true;
      other_ = found;
      return Step::Went;
    case io::FoundPiece::Kind::NeedMore:
      other_ = found;  // where one member would be decoded in turn, if the input waits
      return readMore();
    case io::FoundPiece::Kind::Whole: break;
  }
  // Enough pieces to keep every worker busy, not many more.
  const bool first = pieces_.empty();
  const std::uint64_t ahead = settings_.threads * settings_.decodedAheadPerThread;
  if (!first &&
      (pieces_.size() >= 64 * std::size_t{settings_.threads} || queuedDecoded_ + found.decodedBound + 1 > ahead)) {
    return Step::Wait;
  }
  // A failed allocation here leaves every piece as it was: read() then
  // gives way to memory, in turn from here when none is queued.
  other_ = found;
  if (found.decoded && workers_.empty() && !startWorkers()) {
    startInTurn(true);  // no thread to decode on
    return Step::Went;
  }
  auto piece = std::make_unique<Piece>();
  piece->compressed = takeBuffer(found.size, first);
  if (piece->compressed.bytes) piece->decoded = takeBuffer(static_cast<std::size_t>(found.decodedBound) + 1, first);
  if (!piece->decoded.bytes) {
    keepBuffer(std::move(piece->compressed));
    return Step::Wait;
  }
  piece->form = finder_->decodedForm(bytes, found);
  std::memcpy(piece->compressed.bytes.get(), bytes.data(), found.size);
  piece->found = found;
  if (!found.decoded) piece->state = Piece::State::Decoded;  // a stream's header or end: nothing to decode
  Piece& queued = *piece;
  pieces_.push_back(std::move(piece));
  if (found.decoded) {
    try {
      std::lock_guard lock(mutex_);
      queue_.push_back(&queued);
    } catch (const std::bad_alloc&) {
      pieces_.pop_back();
      throw;
    }
  }
  finder_->taken();
  queuedDecoded_ += queued.decoded.capacity;
  // A last byte that the piece shares with the next stays for the next.
  pendingBegin_ += found.size - (found.endBits != 0 ? 1 : 0);
  queued_.notify_one();
  return Step::Went;
}

// A buffer of at least `capacity` bytes for the next piece: a spare one,
// or a new one where the room allows (spare ones too small given up for
// it; `always`: the first piece queued is always taken); none when the
// pieces queued must be given out first.
ParallelDecodingSource::Buffer ParallelDecodingSource::takeBuffer(std::size_t capacity, bool always) {
  auto fits = spare_.end();
  for (auto spare = spare_.begin(); spare != spare_.end(); ++spare) {
    if (spare->capacity >= capacity && (fits == spare_.end() || spare->capacity < fits->capacity)) fits = spare;
  }
  if (fits != spare_.end()) {
    Buffer buffer = std::move(*fits);
    spare_.erase(fits);
    return buffer;
  }
  while (!spare_.empty() && memory_ + capacity > settings_.memory) {
    memory_ -= spare_.back().capacity;
    spare_.pop_back();
  }
  // Pieces of about the same size share buffers: whole MiB are allocated.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  if (capacity > kStep) capacity = (capacity + kStep - 1) / kStep * kStep;
  if (!always && memory_ + capacity > settings_.memory) return {};
  Buffer buffer{std::make_unique_for_overwrite<char[]>(capacity), capacity};
  memory_ += capacity;
  return buffer;
}

// A piece's buffer, given out: kept for the next pieces, a few at most.
// Small ones (a skippable frame's) are not worth keeping: the allocator
// has them at hand.
void ParallelDecodingSource::keepBuffer(Buffer buffer) {
  constexpr std::size_t kSmallestKept = std::size_t{1} << 18;
  if (!buffer.bytes) return;
  if (buffer.capacity >= kSmallestKept && spare_.size() < 8 * std::size_t{settings_.threads}) {
    spare_.push_back(std::move(buffer));
  } else {
    memory_ -= buffer.capacity;
  }
}

// More compressed bytes for the piece that is not whole yet. When the
// input would have to be waited for, the pieces decoded come first; with
// none, the piece is decoded in turn as its bytes arrive.
ParallelDecodingSource::Step ParallelDecodingSource::readMore() {
  if (compressed_.mayWait()) {
    if (!pieces_.empty()) return Step::Wait;
    if (!pending().empty()) {
      startInTurn(false);
      return Step::Went;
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
  return Step::Went;
}

// Decodes on in this thread from the first piece not given out: the
// pieces queued and the bytes read go back to the input, in order, their
// head in the form that reads on from it as the decoder would have from
// the start. For good, or (`forGood` unset, no pieces queued) for one
// member.
void ParallelDecodingSource::startInTurn(bool forGood) {
  if (forGood) stopWorkers();
  // What is decoded is given up before anything is allocated: decoding in
  // turn may be how the run gives way to memory.
  spare_.clear();
  for (const auto& piece : pieces_) {
    piece->decoded = {};
    std::string().swap(piece->form);
  }
  // The head may have been given out in part (when memory ran out): those
  // bytes are dropped too.
  const std::size_t givenOfHead = pieces_.empty() ? 0 : pieces_.front()->given;
  const io::FoundPiece at = pieces_.empty() ? other_ : pieces_.front()->found;
  const std::string_view first =
      pieces_.empty() ? pending()
                      : std::string_view(pieces_.front()->compressed.bytes.get(), pieces_.front()->found.size);
  const io::Resumption resumption = finder_->resume(first, at);
  // Back in order: the head, then each piece's bytes but the one it shares
  // with the next, then those read after.
  std::size_t replaced = resumption.replaced;
  const auto skipReplaced = [&replaced](std::string_view bytes) {
    const std::size_t n = std::min(replaced, bytes.size());
    replaced -= n;
    return bytes.substr(n);
  };
  std::vector<std::string_view> back;
  for (const auto& piece : pieces_) {
    const std::size_t shared = piece->found.endBits != 0 ? 1 : 0;
    back.push_back(skipReplaced({piece->compressed.bytes.get(), piece->found.size - shared}));
  }
  back.push_back(skipReplaced(pending()));
  // The bytes read after the pieces are handed over, not copied; each
  // piece's buffer is freed once its bytes are given back. From here on, a
  // failed allocation leaves the input half given back: nothing retries.
  handingBack_ = true;
  if (!back.back().empty()) {
    // They are the last of pending_.
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() - back.back().size()));
    compressed_.giveBack(std::move(pending_));
  }
  std::vector<char>().swap(pending_);
  for (std::size_t i = pieces_.size(); i-- > 0;) {
    compressed_.giveBack(back[i].data(), back[i].data() + back[i].size());
    pieces_[i]->compressed = {};
  }
  compressed_.giveBack(resumption.head.data(), resumption.head.data() + resumption.head.size());
  pendingBegin_ = 0;
  pieces_.clear();
  memory_ = 0;
  queuedDecoded_ = 0;
  inputEnded_ = false;
  inTurn_ = std::make_unique<io::DecodingSource>(compressed_, settings_.compression, settings_.compressedBlockSize);
  // Its offsets count the bytes to drop too.
  inTurnDropped_ = resumption.dropped + givenOfHead;
  toDrop_ = inTurnDropped_;
  inTurn_->resume(decoded_, verified_ + inTurnDropped_, anyVerified_);
  if (!forGood) inTurn_->stopAfterOneMember();
  inTurnForGood_ = forGood;
  if (settings_.readDirectly) readInTurnInBlocks(forGood && settings_.readAhead);
  handingBack_ = false;
}

// The members decoded in turn are read a block at a time, as on one
// thread; `ahead`: on a thread of its own, unless the reading is being
// interrupted (it stops, and what is left is read in the caller's thread)
// or there is no memory for it.
void ParallelDecodingSource::readInTurnInBlocks(bool ahead) {
  // Under the lock, so that an interruption reaches either the compressed
  // input (before) or the blocks' reader (after), never neither, and no
  // thread reads an input interrupted before it started.
  std::lock_guard lock(mutex_);
  ahead = ahead && !readerInterrupted_;
  try {
    inTurnBlocks_ =
        std::make_unique<PrefetchSource>(*inTurn_, ahead, settings_.decodedBlockSize, settings_.decodedBlocks);
  } catch (const std::bad_alloc&) {
    try {
      inTurnBlocks_ = std::make_unique<PrefetchSource>(*inTurn_, false, settings_.decodedBlockSize, 1);
    } catch (const std::bad_alloc&) {
      // Not even one block: the decoder is read straight.
    }
  }
}

void ParallelDecodingSource::stopReadingAhead() {
  if (inTurnBlocks_) inTurnBlocks_->stop();
}

// Drops, from what the decoder in turn gave, the bytes of the head given
// before the input's; true when it dropped some.
bool ParallelDecodingSource::dropResumed(char* buffer, io::ReadResult& read) {
  if (toDrop_ == 0 || read.size == 0) return false;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(toDrop_, read.size));
  std::memmove(buffer, buffer + n, read.size - n);
  read.size -= n;
  toDrop_ -= n;
  return true;
}

// After one member decoded in turn: pieces again, from the bytes it read
// past that member.
void ParallelDecodingSource::resumePieces() {
  decoded_ = inTurn_->decodedBytes() - inTurnDropped_;
  inTurnDropped_ = 0;
  verified_ = decoded_;
  anyVerified_ = true;
  const std::string_view unread = inTurn_->unread();
  pending_.assign(unread.begin(), unread.end());
  pendingBegin_ = 0;
  {
    std::lock_guard lock(mutex_);
    inTurnBlocks_.reset();
  }
  inTurn_.reset();
  finder_ = io::makePieceFinder(settings_.compression, settings_.limits);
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
  pieceDone_.notify_all();
}

void ParallelDecodingSource::clearInterrupt() {
  std::lock_guard lock(mutex_);
  readerInterrupted_ = false;
  if (inTurnBlocks_) inTurnBlocks_->clearInterrupt();
  compressed_.clearInterrupt();
}

bool ParallelDecodingSource::mayWait() const {
  // One member decoded in turn, then pieces again: past the member, a read
  // needs the input.
  if (inTurn_ && !inTurnForGood_) return compressed_.mayWait();
  if (inTurn_) return inTurnReader().mayWait();
  return !textToGive() && compressed_.mayWait();
}

// True when a piece queued may still give out text, without the input
// being read. Those that hold none (a stream's header or end, an empty
// member) do not count: past them, a read waits for the input.
bool ParallelDecodingSource::textToGive() const {
  std::lock_guard lock(mutex_);
  return std::any_of(pieces_.begin(), pieces_.end(), [](const std::unique_ptr<Piece>& piece) {
    if (piece->state == Piece::State::Decoded) return piece->given < piece->size;
    return piece->state == Piece::State::Failed || (piece->found.decoded && piece->found.decodedBound > 0);
  });
}

std::uint64_t ParallelDecodingSource::decodedBytes() const {
  return inTurn_ ? inTurn_->decodedBytes() - inTurnDropped_ : decoded_;
}

bool ParallelDecodingSource::verifiedThrough(std::uint64_t offset) const {
  if (inTurn_) return inTurn_->verifiedThrough(offset + inTurnDropped_);
  return anyVerified_ && verified_ >= offset;
}

}  // namespace brondel::pipeline
