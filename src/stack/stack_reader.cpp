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

template <class T>
ConversionResult StackReader<T>::readHeader() {
  T holder{0};
  for (T& number : header_) {
    extractWord();
    extractNumber(holder);
    number = holder;
  }
  if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
  return {failed_ ? ConversionStatus::IncompleteHeader : ConversionStatus::Complete, {}, {}, offset()};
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
  words_.retire(in_.begin(), in_.pos());  // the part of the block already read
  return in_.takeRest();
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
  EarlyEnd earlyEnd;
  const bool endedEarly = rejected_ && !out.failed() && describeRejectedItem(earlyEnd);
  if (!out.flush()) return {ConversionStatus::WriteError, out.error(), {}};
  if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
  if (endedEarly) return {ConversionStatus::EarlyEnd, {}, std::move(earlyEnd), stopOffset};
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
// keeping the first `keep` of them in `kept`.
template <class T>
void StackReader<T>::takeWord(std::string* kept, std::size_t keep) {
  for (;;) {
    const char* const start = in_.pos();
    const char* const end = in_.end();
    const char* p = start;
    while (p != end && !isSpaceByte(*p)) ++p;
    if (kept != nullptr && kept->size() < keep) {
      kept->append(start, std::min<std::size_t>(static_cast<std::size_t>(p - start), keep - kept->size()));
    }
    in_.advanceTo(p);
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
// conversion gave. Returns true for a valid number.
template <class T>
bool StackReader<T>::extractNumber(T& holder) {
  if (!good() || !skipSpace()) {
    failed_ = true;
    return false;
  }
  const ScannedNumber taken = scanNumber(in_.pos());
  Extracted<T> result{};
  if (taken.end != in_.end()) {
    result.ok = convertNumber(in_.pos(), taken, result.value);
    in_.advanceTo(taken.end);
  } else if (!assembleAcrossBlocks(result)) {
    return false;
  }
  holder = result.value;
  if (!result.ok) failed_ = rejected_ = true;
  return result.ok;
}

// The number reaches the end of the block: feed it byte by byte to the
// assembler through as many blocks as it spans. False on a read error.
template <class T>
bool StackReader<T>::assembleAcrossBlocks(Extracted<T>& result) {
  DecimalAssembler assembler;
  for (;;) {
    const char* const begin = in_.pos();
    const char* const end = in_.end();
    const char* const stop = begin + assembler.feed(begin, end);
    in_.advanceTo(stop);
    if (stop != end) break;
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
// stands just past the bytes the extraction rejected. Reads on to the end
// of the word that holds them and the start of the next word; true when
// either looks like a number, that is when data would be lost silently. A
// word that does not, with no such word after it, is an end marker.
template <class T>
bool StackReader<T>::describeRejectedItem(EarlyEnd& earlyEnd) {
  WordStart word = words_.wordEndingAt(in_.begin(), in_.pos());
  takeWord(&word.prefix, WordTracker::kKeptBytes);
  if (readFailed()) return false;
  bool dataFollows = looksLikeNumber(word.prefix);
  if (!dataFollows && skipSpace()) {
    std::string next;
    while (next.size() < 3 && (in_.pos() != in_.end() || refill()) && !isSpaceByte(*in_.pos())) {
      next += *in_.pos();
      in_.advanceTo(in_.pos() + 1);
    }
    dataFollows = looksLikeNumber(next);
  }
  if (!dataFollows) return false;
  earlyEnd = {word.line, std::move(word.prefix)};
  return true;
}

template class StackReader<float>;
template class StackReader<double>;

}  // namespace brondel
