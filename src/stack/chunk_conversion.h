// Conversion of the values that lie whole in one run of bytes in memory:
// no I/O and no threads. The sequential reader runs it on each block, the
// parallel pipeline on each chunk.
#pragma once

#include <cstddef>

#include "io/input_buffer.h"
#include "numbers/char_class.h"
#include "numbers/number_conversion.h"
#include "numbers/number_grammar.h"
#include "stack/stack_format.h"

namespace brondel {

// Blocks and chunks of text keep the bytes a scan may read past their end.
static_assert(io::kTextSlack >= kScanReach);

enum class ChunkStop {
  End,  // the bytes ran out, or the next number reaches their end
  // Just past bytes that are no valid number in the precision, or just
  // past a number that runs on into more bytes other than white space
  // ("3-4", "1.2.3"): that number's value was written, the item is no
  // valid number all the same.
  Rejected,
  OutputFull,  // no room for the next value
};

struct ChunkProgress {
  const char* in;  // where reading stopped
  char* out;       // one past the last value written
  ChunkStop stop;
};

// Converts the numbers in [p, end) into little-endian values of precision T
// at `out`, never writing past `outLimit`. A number that reaches `end` is
// left unread (it may go on past it) and `in` is its start. The byte at
// `end` must be a NUL: it stops white space and a number before the
// number's first byte, so the scanning loops need no bound of their own.
//
// Kept out of line: inlined into the reader's loop it ran 13% slower in
// single precision here, with 2% more instructions.
template <class T>
[[gnu::noinline, gnu::aligned(64)]] ChunkProgress convertChunk(const char* p, const char* end, char* out,
                                                               const char* outLimit) {
  // Values there is room for: counted down, one test a value.
  auto room = static_cast<std::size_t>(outLimit - out) / sizeof(T);
  for (;;) {
    while (isSpaceByte(*p)) ++p;
    // At `end` too: the scan stops at its NUL there.
    const ScannedNumber n = scanNumber(p);
    if (n.end == end) return {p, out, ChunkStop::End};
    T value{};
    if (!convertNumber(p, n, value)) return {n.end, out, ChunkStop::Rejected};
    if (room == 0) return {p, out, ChunkStop::OutputFull};
    --room;
    p = n.end;
    storeLittleEndian(out, value);
    out += sizeof(T);
    // A number ends at white space; n.end is short of `end`, so *p is a
    // byte of the run. Stepping over that white space here leaves the
    // loop's skip no more tests than before.
    if (!isSpaceByte(*p)) return {p, out, ChunkStop::Rejected};
    ++p;
  }
}

}  // namespace brondel
