// How a ParallelDecodingSource changes between decoding pieces at once and
// decoding in turn in the reading thread: the input is given back from the
// first piece not given out, and a DecodingSource takes over from there;
// after one member in turn, pieces again from the bytes it read past it.
#include <algorithm>
#include <string_view>
#include <vector>

#include "io/decode/format.h"
#include "pipeline/parallel_decoding_source.h"

namespace brondel::pipeline {

// Decodes on in this thread from the first piece not given out, to the end
// or (`mode` OneMemberInTurn) for one member. The workers stop first (a
// piece being decoded is finished), and what was decoded is given up
// before anything is allocated: decoding in turn may be how the run gives
// way to memory. Pieces found again after one member start them again.
void ParallelDecodingSource::startInTurn(Mode mode) {
  pieces_.stopWorkers();
  pieceDecoder_.reset();
  buffers_.giveUpAll();
  pieces_.freeDecoded();
  // The head may have been given out in part (when memory ran out): those
  // bytes are dropped too.
  const Piece* head = pieces_.empty() ? nullptr : &pieces_.head();
  io::TakeOver at;
  at.resumption = finder_->resume(head != nullptr ? head->found : notAPiece_);
  at.givenOfPoint = head != nullptr ? head->given : 0;
  at.oneMember = mode == Mode::OneMemberInTurn;
  // From here on, a failed allocation leaves the input half given back:
  // nothing retries.
  moveTo(Mode::HandingBack);
  handBackUnread();
  inTurn_ =
      io::DecodingSource::takeOver(compressed_, settings_.compression, settings_.compressedBlockSize, at, ledger_);
  makeInTurnReader(mode == Mode::InTurnToEnd);
  moveTo(mode);
}

// Gives back to the input, in order, each piece's bytes but the one it
// shares with the next, then those read after. The bytes read after the
// pieces are handed over, not copied; each piece's buffer is freed once its
// bytes are given back.
void ParallelDecodingSource::handBackUnread() {
  std::vector<std::string_view> back;
  for (std::size_t i = 0; i < pieces_.count(); ++i) {
    const Piece& piece = pieces_.at(i);
    back.push_back(piece.compressedBytes().substr(0, piece.found.size - (piece.found.endBits != 0 ? 1 : 0)));
  }
  const std::string_view afterPieces = pending();
  if (!afterPieces.empty()) {
    // They are the last of pending_.
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() - afterPieces.size()));
    compressed_.giveBack(std::move(pending_));
  }
  std::vector<char>().swap(pending_);
  pendingBegin_ = 0;
  for (std::size_t i = back.size(); i-- > 0;) {
    compressed_.giveBack(back[i].data(), back[i].data() + back[i].size());
    pieces_.at(i).compressed = {};
  }
  pieces_.clear();
  inputEnded_ = false;
}

// Under the lock, so that an interruption reaches either the compressed
// input (before) or the in-turn reader (after), never neither, and no
// thread reads an input interrupted before it started.
void ParallelDecodingSource::makeInTurnReader(bool toTheEnd) {
  if (!settings_.inTurnReader) return;
  std::lock_guard lock(mutex_);
  inTurnBlocks_ = settings_.inTurnReader(*inTurn_, toTheEnd && !readerInterrupted_);
}

// After one member decoded in turn: pieces again, from the bytes it read
// past that member.
void ParallelDecodingSource::resumePieces() {
  const std::string_view unread = inTurn_->unread();
  pending_.assign(unread.begin(), unread.end());
  pendingBegin_ = 0;
  {
    std::lock_guard lock(mutex_);
    inTurnBlocks_.reset();
  }
  inTurn_.reset();
  finder_ = io::makePieceFinder(settings_.compression, settings_.limits);
  moveTo(Mode::Pieces);
}

}  // namespace brondel::pipeline
