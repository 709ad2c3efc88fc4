// The one account of a decoding stage's output: how many decoded bytes it
// has given out, through which of them the members that hold them have
// ended whole, and through which of them checks vouch for every byte (a
// bzip2 block's CRC, a gzip member's, an xz stream's checks, a zstd
// frame's checksum). Kept by the stage's reader; lent to the decoder that
// reads on in turn after pieces decoded at once, so that the count goes on
// in one place, whoever decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brondel::io {

// What the stage's reader counts in the decoded bytes as they are given
// out, in order, so that its count where checks vouch for them can be
// asked afterwards (the words of a stack's text that have ended, say).
class TextTally {
 public:
  virtual void add(std::string_view bytes) = 0;
  virtual std::uint64_t count() const = 0;

 protected:
  ~TextTally() = default;
};

class DecodedLedger {
 public:
  explicit DecodedLedger(TextTally* tally = nullptr) : tally_(tally) {}

  // `bytes` more decoded bytes given out.
  void gaveOut(std::string_view bytes) {
    givenOut_ += bytes.size();
    if (tally_ != nullptr) tally_->add(bytes);
  }

  // The member that holds the first `through` bytes given out (no fewer
  // than before) ended whole.
  void verified(std::uint64_t through) { verifiedThrough_ = through; }
  // ... that holds every byte given out so far.
  void verifiedAll() { verified(givenOut_); }

  // A check passed that vouches for every byte given out since the last
  // one passed; unless bytes before those went unchecked, checks vouch
  // for every byte given out so far.
  void checkPassed() {
    if (gap_) return;
    checked_ = Checked{givenOut_, tally_ != nullptr ? tally_->count() : 0};
  }
  // The bytes given out since the last check passed are a member's that
  // carries no check: no later check vouches for them, nor for anything
  // after them.
  void checkMissing() {
    if (givenOut_ > (checked_ ? checked_->bytes : 0)) gap_ = true;
  }

  std::uint64_t givenOut() const { return givenOut_; }

  // True once a member that holds the decoded byte at `offset` (or ends
  // just before it) has ended whole.
  bool verifiedAt(std::uint64_t offset) const { return verifiedThrough_ && *verifiedThrough_ >= offset; }
  // True once any member has ended whole.
  bool anyVerified() const { return verifiedThrough_.has_value(); }

  // The decoded bytes that checks vouch for, from the first on; none
  // before a check has passed.
  std::optional<std::uint64_t> checkedBytes() const {
    return checked_ ? std::optional<std::uint64_t>(checked_->bytes) : std::nullopt;
  }
  // The tally's count at the end of those bytes.
  std::optional<std::uint64_t> checkedTally() const {
    return checked_ ? std::optional<std::uint64_t>(checked_->tally) : std::nullopt;
  }

 private:
  struct Checked {
    std::uint64_t bytes;
    std::uint64_t tally;
  };

  TextTally* tally_;
  std::uint64_t givenOut_ = 0;
  std::optional<std::uint64_t> verifiedThrough_;  // none: no member has ended yet
  std::optional<Checked> checked_;                // none: no check has passed yet
  bool gap_ = false;                              // bytes went out that no check vouches for
};

}  // namespace brondel::io
