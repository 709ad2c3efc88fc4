// Decompressed bytes of a compressed input, with how far they are known
// to be sound: a member's checks are verified only once it has ended.
#pragma once

#include <cstdint>

#include "io/byte_stream.h"
#include "io/decode/decoded_ledger.h"

namespace brondel::io {

class DecodedSource : public ByteSource {
 public:
  // The decompressed bytes given out so far.
  virtual std::uint64_t decodedBytes() const = 0;
  // True once a member that holds the decompressed byte at `offset` (or
  // ends just before it) has ended whole, its checks verified.
  virtual bool verifiedThrough(std::uint64_t offset) const = 0;
  // The account of what was given out, verified and checked. Read once the
  // source is no longer read.
  virtual const DecodedLedger& ledger() const = 0;
};

}  // namespace brondel::io
