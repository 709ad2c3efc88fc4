// The one account of a decoding stage's output: how many decoded bytes it
// has given out, and through which of them the members that hold them
// have ended whole, their checks verified. Kept by the stage's reader;
// lent to the decoder that reads on in turn after pieces decoded at once,
// so that the count goes on in one place, whoever decodes.
#pragma once

#include <cstdint>
#include <optional>

namespace brondel::io {

class DecodedLedger {
 public:
  // `bytes` more decoded bytes given out.
  void gaveOut(std::uint64_t bytes) { givenOut_ += bytes; }

  // The member that holds the first `through` bytes given out (no fewer
  // than before) ended whole.
  void verified(std::uint64_t through) { verifiedThrough_ = through; }
  // ... that holds every byte given out so far.
  void verifiedAll() { verified(givenOut_); }

  std::uint64_t givenOut() const { return givenOut_; }

  // True once a member that holds the decoded byte at `offset` (or ends
  // just before it) has ended whole.
  bool verifiedAt(std::uint64_t offset) const { return verifiedThrough_ && *verifiedThrough_ >= offset; }
  // True once any member has ended whole.
  bool anyVerified() const { return verifiedThrough_.has_value(); }

 private:
  std::uint64_t givenOut_ = 0;
  std::optional<std::uint64_t> verifiedThrough_;  // none: no member has ended yet
};

}  // namespace brondel::io
