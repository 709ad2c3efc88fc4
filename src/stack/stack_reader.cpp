#include "stack/stack_reader.h"

#include <algorithm>
#include <utility>

#include "numbers/char_class.h"
#include "numbers/decimal_assembler.h"
#include "numbers/number_conversion.h"
#include "numbers/number_grammar.h"
#include "stack/chunk_conversion.h"

namespace brondel {
namespace {

template <class T>
void appendLittleEndian(io::OutputBuffer& out, T value) {
  char bytes[sizeof value];
  storeLittleEndian(bytes, value);
  out.append(bytes, sizeof value);
}

}  // namespace

template <class T>
StackReader<T>::StackReader(io::ByteSource& source, std::size_t blockSize) : source_(source), in_(source_, blockSize) {}

// Stops at the first entry that fails: the input ends (or a read fails)
// before its keyword or its number, or its number is no valid number.
template <class T>
ConversionResult StackReader<T>::readHeader() {
  for (std::size_t entry = 0; entry < kHeaderEntries; ++entry) {
    extractWord();
    extractNumber(header_[entry]);
    if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
    if (failed_) return headerFailure(entry);
  }
  return {ConversionStatus::Complete, {}, {}, offset()};
}

// The header failed in entry `entry` (counted from 0): the word that holds
// the rejected number, or none when the input ended first.
template <class T>
ConversionResult StackReader<T>::headerFailure(std::size_t entry) {
  ConversionResult result{ConversionStatus::IncompleteHeader, {}, {}, offset()};
  result.headerEntries = static_cast<unsigned>(entry);
  if (!rejected_) return result;
  WordStart word = words_.wordEndingAt(in_.begin(), in_.pos());
  takeWord(&word.prefix, WordTracker::kKeptBytes, true);
  if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
  result.earlyEnd = {word.line, std::move(word.prefix)};
  return result;
}

template <class T>
void StackReader<T>::writeHeader(io::OutputBuffer& out) const {
  for (const T number : header_) appendLittleEndian(out, number);
}

// The input's bytes taken so far: read from the source, less those the
// block still holds.
template <class T>
std::uint64_t StackReader<T>::offset() const {
  return source_.position() - static_cast<std::uint64_t>(in_.end() - in_.pos());
}

// Converts the numbers that lie whole in each block with convertChunk();
// a number or white space that reaches the block's end goes through the
// general extraction, which refills.
template <class T>
bool StackReader<T>::transferValues(io::OutputBuffer& out, std::optional<std::uint64_t> handOffFrom) {
  T value{};
  while (good()) {
    if (!transferValuesInBlock(out)) return false;
    if (handOffFrom && in_.pos() != in_.end() && offset() >= *handOffFrom) return true;
    if (!extractNumber(value)) return false;
    appendLittleEndian(out, value);
    if (out.failed()) return false;
  }
  return false;
}

template <class T>
std::vector<char> StackReader<T>::handOff() {
  std::vector<char> rest(in_.pos(), in_.end());  // may throw std::bad_alloc: nothing changed then
  words_.retire(in_.begin(), in_.pos());         // the part of the block already read
  in_.dropRest();
  return rest;
}

// False after an invalid number (failed_ and rejected_ set) or a failed write.
template <class T>
bool StackReader<T>::transferValuesInBlock(io::OutputBuffer& out) {
  for (;;) {
    const ChunkProgress progress = convertChunk<T>(in_.pos(), in_.end(), out.cursor(), out.limit());
    in_.advanceTo(progress.in);
    out.commit(progress.out);
    switch (progress.stop) {
      case ChunkStop::End: return true;
      case ChunkStop::Rejected: failed_ = rejected_ = true; return false;
      case ChunkStop::OutputFull:
        if (!out.flush()) return false;
        break;
    }
  }
}

template <class T>
ConversionResult StackReader<T>::finishValues(io::OutputBuffer& out) {
  const std::uint64_t stopOffset = offset();  // before the look past a rejected item
  // Every value is written before the words after a rejected item are
  // read (to the end of the input, maybe a long way): the output, and a
  // progress report that counts it, hold them meanwhile.
  if (!out.flush()) return {ConversionStatus::WriteError, out.error(), {}};
  EarlyEnd earlyEnd;
  const bool endedEarly = rejected_ && describeRejectedItem(earlyEnd);
  if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
  // An early end is decided by the word read last: the rejected one when
  // it looks like a number, else the first after it that does.
  if (endedEarly) return {ConversionStatus::EarlyEnd, {}, std::move(earlyEnd), offset()};
  return {ConversionStatus::Complete, {}, {}, stopOffset};
}

// Skips white space, crossing blocks. False when the input ends first
// (or a read fails); the end flags are then set.
template <class T>
bool StackReader<T>::skipSpace() {
  for (;;) {
    const char* p = in_.pos();
    while (isSpaceByte(*p)) ++p;
    in_.advanceTo(p);
    if (p != in_.end()) return true;
    if (!refill()) {
      failed_ = true;
      return false;
    }
  }
}

template <class T>
bool StackReader<T>::refill() {
  words_.retire(in_.begin(), in_.end());
  if (in_.refill()) return true;
  if (!readFailed()) atEnd_ = true;
  return false;
}

// Takes the bytes up to the next white space or the end of the input,
// keeping the first `keep` of them in `kept`; with `onlyKept`, stops once
// `kept` holds `keep` bytes, reading no further than a report needs.
template <class T>
void StackReader<T>::takeWord(std::string* kept, std::size_t keep, bool onlyKept) {
  for (;;) {
    const char* const start = in_.pos();
    const char* const end = in_.end();
    const std::size_t room = onlyKept ? keep - std::min(keep, kept->size()) : static_cast<std::size_t>(end - start);
    const char* const last = start + std::min<std::size_t>(room, static_cast<std::size_t>(end - start));
    const char* p = start;
    while (p != last && !isSpaceByte(*p)) ++p;
    if (kept != nullptr && kept->size() < keep) {
      kept->append(start, std::min<std::size_t>(static_cast<std::size_t>(p - start), keep - kept->size()));
    }
    in_.advanceTo(p);
    if (onlyKept && kept->size() >= keep) return;
    if (p != end || !refill()) return;
  }
}

template <class T>
void StackReader<T>::extractWord() {
  if (!good() || !skipSpace()) {
    failed_ = true;
    return;
  }
  takeWord();
}

// Reads one number into `holder`, which keeps its value when nothing
// could be read; a number that does not convert stores what the failed
// conversion gave. Returns true when a number converted. A number ends at
// white space or at the end of the input: one that runs on into other
// bytes ("3-4") is stored, but the item is rejected all the same.
template <class T>
bool StackReader<T>::extractNumber(T& holder) {
  if (!good() || !skipSpace()) {
    failed_ = true;
    return false;
  }
  const ScannedNumber taken = scanNumber(in_.pos());
  Extracted<T> result{};
  bool runsOn = false;
  if (taken.end != in_.end()) {
    result.ok = convertNumber(in_.pos(), taken, result.value);
    in_.advanceTo(taken.end);
    runsOn = !isSpaceByte(*taken.end);
  } else if (!assembleAcrossBlocks(result, runsOn)) {
    return false;
  }
  holder = result.value;
  if (!result.ok || runsOn) failed_ = rejected_ = true;
  return result.ok;
}

// The number reaches the end of the block: feed it byte by byte to the
// assembler through as many blocks as it spans; `runsOn` tells whether a
// byte other than white space stops it. False on a read error.
template <class T>
bool StackReader<T>::assembleAcrossBlocks(Extracted<T>& result, bool& runsOn) {
  DecimalAssembler assembler;
  for (;;) {
    const char* const begin = in_.pos();
    const char* const end = in_.end();
    const char* const stop = begin + assembler.feed(begin, end);
    in_.advanceTo(stop);
    if (stop != end) {
      runsOn = !isSpaceByte(*stop);
      break;
    }
    if (!refill()) {
      if (readFailed()) {
        failed_ = true;
        return false;
      }
      break;
    }
  }
  result = assembler.to<T>();
  return true;
}

// The values stopped at an item that is no valid number, and the input
// stands just past the bytes the extraction rejected. True when data
// would be lost silently: that word looks like a number, or a word after
// it does. A word that does not, with nothing after it but more such
// words, is an end marker; to know that, every word after it is read to
// the end of the input (only the first bytes of each are kept), but no
// further than the first that looks like a number.
template <class T>
bool StackReader<T>::describeRejectedItem(EarlyEnd& earlyEnd) {
  WordStart word = words_.wordEndingAt(in_.begin(), in_.pos());
  // The shown bytes decide whether the word looks like a number; only a
  // word that does not must be read to its end, to find the next one.
  takeWord(&word.prefix, WordTracker::kKeptBytes, true);
  if (readFailed()) return false;
  bool dataFollows = looksLikeNumber(word.prefix);
  while (!dataFollows) {
    takeWord();  // the rest of a word that does not look like a number
    if (atEnd_ || readFailed() || !skipSpace()) return false;
    dataFollows = nextWordLooksLikeNumber();
  }
  earlyEnd = {word.line, std::move(word.prefix)};
  return true;
}

// Reads the first bytes of the word at the reader's place, no more than
// decide whether it looks like a number.
template <class T>
bool StackReader<T>::nextWordLooksLikeNumber() {
  std::string next;
  while (mayStillLookLikeNumber(next) && (in_.pos() != in_.end() || refill()) && !isSpaceByte(*in_.pos())) {
    next += *in_.pos();
    in_.advanceTo(in_.pos() + 1);
  }
  return looksLikeNumber(next);
}

template class StackReader<float>;
template class StackReader<double>;

}  // namespace brondel
