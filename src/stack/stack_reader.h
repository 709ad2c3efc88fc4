// The stack read as a formatted input stream reads it, one item after
// another, in one thread: the twelve header entries, then the values up to
// the end of the input or the first item that is no valid number, and the
// report on that item.
//
// The values may also be handed off a run at a time to a converter of
// whole chunks (the parallel pipeline): it takes the reader's source and
// the rest of its block, writes what converts, gives every other byte back
// to the source, and the reader reads on from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_stream.h"
#include "io/input_buffer.h"
#include "io/output_buffer.h"
#include "io/replay_source.h"
#include "numbers/extracted.h"
#include "stack/conversion_result.h"
#include "stack/stack_format.h"
#include "stack/word_tracker.h"

namespace brondel {

// The reading state mirrors a formatted input stream: once the end of the
// input was reached, an extraction failed or a read failed, every later
// extraction fails without reading. T is float or double.
template <class T>
class StackReader {
 public:
  StackReader(io::ByteSource& source, std::size_t blockSize);

  // Twelve keyword/number entries, kept until writeHeader(). An
  // incomplete header tells how many entries were whole and, when a number
  // was rejected, its word and line.
  ConversionResult readHeader();
  void writeHeader(io::OutputBuffer& out) const;

  // True while values may follow: nothing ended or failed yet.
  bool valuesPending() const { return good(); }

  // Converts values into `out` until they end, a write fails, or, with
  // `handOffFrom` set, the reader stands at an item's start at its block's
  // end at or past that input offset: true then, and the values may be
  // handed off.
  bool transferValues(io::OutputBuffer& out, std::optional<std::uint64_t> handOffFrom);

  // The hand-off: the rest of the block (the reader stands at an item's
  // start or white space) and then source(), which takes bytes back.
  // Throws std::bad_alloc, the reader unchanged, when no copy can be had.
  std::vector<char> handOff();
  io::ReplaySource& source() { return source_; }
  // The chunk converter wrote bytes ending in white space that held
  // `lineFeeds` line feeds, and gave the rest back to source().
  void skipConverted(std::uint64_t lineFeeds) { words_.skip(lineFeeds); }

  // Ends the values: describes a rejected item (reading on past it), flushes
  // `out`, and tells how the conversion ended.
  ConversionResult finishValues(io::OutputBuffer& out);

 private:
  std::uint64_t offset() const;
  bool readFailed() const { return static_cast<bool>(in_.readError()); }
  bool good() const { return !atEnd_ && !failed_ && !readFailed(); }
  bool transferValuesInBlock(io::OutputBuffer& out);
  bool skipSpace();
  bool refill();
  void takeWord(std::string* kept = nullptr, std::size_t keep = 0, bool onlyKept = false);
  void extractWord();
  bool extractNumber(T& holder);
  bool assembleAcrossBlocks(Extracted<T>& result, bool& runsOn);
  ConversionResult headerFailure(std::size_t entry);
  bool describeRejectedItem(EarlyEnd& earlyEnd);
  bool nextWordLooksLikeNumber();

  io::ReplaySource source_;  // the input, with the bytes a hand-off gives back
  io::InputBuffer in_;
  WordTracker words_;
  std::array<T, kHeaderEntries> header_{};
  bool atEnd_ = false;     // the input ended
  bool failed_ = false;    // an extraction failed
  bool rejected_ = false;  // an extraction failed on bytes that are no valid number
};

extern template class StackReader<float>;
extern template class StackReader<double>;

}  // namespace brondel
