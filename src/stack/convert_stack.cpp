#include "stack/convert_stack.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string>
#include <type_traits>

#include "io/input_buffer.h"
#include "io/output_buffer.h"
#include "stack/char_class.h"
#include "stack/decimal_assembler.h"
#include "stack/exact_decimal.h"
#include "stack/number_grammar.h"
#include "stack/short_decimal.h"
#include "stack/word_tracker.h"

namespace brondel {

// The two phases behind StackConversion, for one precision.
class StackConversion::Phases {
 public:
  virtual ~Phases() = default;
  virtual ConversionResult readHeader() = 0;
  virtual ConversionResult writeStack(io::ByteSink& output) = 0;
};

namespace {

bool exactDecimal(const ScannedNumber& n, float& out) {
  return exactDecimalToFloat(n.digits, n.exponent10, n.negative, out);
}
bool exactDecimal(const ScannedNumber& n, double& out) {
  return exactDecimalToDouble(n.digits, n.exponent10, n.negative, out);
}

// True, with `out` set, for the common number: short enough to be exact
// in one floating-point operation.
template <class T>
bool convertExactly(const ScannedNumber& n, T& out) {
  return n.complete && n.digitCount <= kMaxExactDigits && exactDecimal(n, out);
}

// Converts any other number scanNumber() took, lying whole in memory from
// `begin`: from its digits when they are few, else from its text. Both
// round correctly and give infinity on overflow, which a stream reading
// reports as a failure.
template <class T>
[[gnu::noinline]] Extracted<T> convertInGeneral(const char* begin, const ScannedNumber& n) {
  if (!n.complete) return {T{0}, false};
  T value{};
  if (n.digitCount <= kMaxExactDigits && roundShortDecimal(n.digits, n.exponent10, n.negative, value)) {
    return fromRoundedResult(value);
  }
  const char* const digits = *begin == '+' ? begin + 1 : begin;
  const auto parsed = fast_float::from_chars(digits, n.end, value);
  if (parsed.ec == std::errc() && parsed.ptr == n.end) return fromRoundedResult(value);
  DecimalAssembler assembler;  // not reached for text the grammar took; kept as the safe answer
  assembler.feed(begin, n.end);
  return assembler.to<T>();
}

template <class T>
Extracted<T> convertTaken(const char* begin, const ScannedNumber& n) {
  T value{};
  if (convertExactly(n, value)) return {value, true};
  return convertInGeneral<T>(begin, n);
}

// Stores the IEEE 754 bytes of `value`, least significant first.
template <class T>
void storeLittleEndian(char* to, T value) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  std::memcpy(to, &value, sizeof value);
  if constexpr (std::endian::native == std::endian::big) std::reverse(to, to + sizeof value);
}

template <class T>
void appendLittleEndian(io::OutputBuffer& out, T value) {
  char bytes[sizeof value];
  storeLittleEndian(bytes, value);
  out.append(bytes, sizeof value);
}

// The reading state mirrors a formatted input stream: once the end of the
// input was reached, an extraction failed or a read failed, every later
// extraction fails without reading.
template <class T>
class StackConverter final : public StackConversion::Phases {
 public:
  StackConverter(io::ByteSource& source, const ConversionOptions& options)
      : in_(source, options.blockSize), outputBufferSize_(options.outputBufferSize) {}

  // Twelve keyword/number entries, kept until the output is open.
  ConversionResult readHeader() override {
    T holder{0};
    for (T& number : header_) {
      extractWord();
      extractNumber(holder);
      number = holder;
    }
    if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
    return {failed_ ? ConversionStatus::IncompleteHeader : ConversionStatus::Complete, 0, {}};
  }

  ConversionResult writeStack(io::ByteSink& sink) override {
    io::OutputBuffer out(sink, outputBufferSize_);
    for (const T number : header_) appendLittleEndian(out, number);
    EarlyEnd earlyEnd;
    bool endedEarly = false;
    if (good()) {
      transferValues(out);
      if (rejected_ && !out.failed()) endedEarly = describeRejectedItem(earlyEnd);
    }
    if (!out.flush()) return {ConversionStatus::WriteError, out.error(), {}};
    if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
    if (endedEarly) return {ConversionStatus::EarlyEnd, 0, std::move(earlyEnd)};
    return {};
  }

 private:
  bool readFailed() const { return in_.readError() != 0; }
  bool good() const { return !atEnd_ && !failed_ && !readFailed(); }

  // The hot loop keeps the input and output positions in locals and
  // handles every number that lies whole in the block; a number or white
  // space that reaches the block's end goes through the general
  // extraction, which refills.
  void transferValues(io::OutputBuffer& out) {
    T value{};
    while (good()) {
      in_.advanceTo(transferValuesInBlock(value, out));
      if (!good() || out.failed()) return;
      if (!extractNumber(value)) return;
      appendLittleEndian(out, value);
      if (out.failed()) return;
    }
  }

  // Converts numbers from the block's current position; returns where it
  // stopped: at the block's end, just past an invalid number (failed_ and
  // rejected_ set), or where a write failed. Kept out of line: inlined into
  // its caller it ran 13% slower in single precision here, with 2% more
  // instructions.
  [[gnu::noinline]] const char* transferValuesInBlock(T& value, io::OutputBuffer& out) {
    const char* p = in_.pos();
    const char* const end = in_.end();
    char* o = out.cursor();
    char* oLimit = out.limit();  // kept in a local: stores through `o` may alias the buffer's own fields
    for (;;) {
      while (isSpaceByte(*p)) ++p;
      if (p == end) break;
      const ScannedNumber n = scanNumber(p);
      if (n.end == end) break;
      if (!convertExactly(n, value)) {
        const Extracted<T> general = convertInGeneral<T>(p, n);
        if (!general.ok) {
          p = n.end;
          failed_ = rejected_ = true;
          break;
        }
        value = general.value;
      }
      p = n.end;
      if (static_cast<std::size_t>(oLimit - o) < sizeof(T)) {
        o = out.makeRoom(o, sizeof(T));
        if (o == nullptr) return p;
        oLimit = out.limit();
      }
      storeLittleEndian(o, value);
      o += sizeof(T);
    }
    out.commit(o);
    return p;
  }

  // Skips white space, crossing blocks. False when the input ends first
  // (or a read fails); the end flags are then set.
  bool skipSpace() {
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

  bool refill() {
    words_.retire(in_.begin(), in_.end());
    if (in_.refill()) return true;
    if (!readFailed()) atEnd_ = true;
    return false;
  }

  // Takes the bytes up to the next white space or the end of the input,
  // keeping the first `keep` of them in `kept`.
  void takeWord(std::string* kept = nullptr, std::size_t keep = 0) {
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

  void extractWord() {
    if (!good() || !skipSpace()) {
      failed_ = true;
      return;
    }
    takeWord();
  }

  // Reads one number into `holder`, which keeps its value when nothing
  // could be read; a number that does not convert stores what the failed
  // conversion gave. Returns true for a valid number.
  bool extractNumber(T& holder) {
    if (!good() || !skipSpace()) {
      failed_ = true;
      return false;
    }
    const ScannedNumber taken = scanNumber(in_.pos());
    Extracted<T> result{};
    if (taken.end != in_.end()) {
      result = convertTaken<T>(in_.pos(), taken);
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
  bool assembleAcrossBlocks(Extracted<T>& result) {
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
  // stands just past the bytes the extraction rejected. Reads on to the
  // end of the word that holds them and the start of the next word; true
  // when either looks like a number, that is when data would be lost
  // silently. A word that does not, with no such word after it, is an end
  // marker.
  bool describeRejectedItem(EarlyEnd& earlyEnd) {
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

  io::InputBuffer in_;
  std::size_t outputBufferSize_;
  WordTracker words_;
  std::array<T, kHeaderEntries> header_{};
  bool atEnd_ = false;     // the input ended
  bool failed_ = false;    // an extraction failed
  bool rejected_ = false;  // an extraction failed on bytes that are no valid number
};

std::unique_ptr<StackConversion::Phases> makePhases(io::ByteSource& input, Format format,
                                                    const ConversionOptions& options) {
  assert(format == Format::Single || format == Format::Double);
  if (format == Format::Single) return std::make_unique<StackConverter<float>>(input, options);
  return std::make_unique<StackConverter<double>>(input, options);
}

}  // namespace

StackConversion::StackConversion(io::ByteSource& input, Format format, const ConversionOptions& options)
    : phases_(makePhases(input, format, options)) {}

StackConversion::~StackConversion() = default;

ConversionResult StackConversion::readHeader() { return phases_->readHeader(); }

ConversionResult StackConversion::writeStack(io::ByteSink& output) { return phases_->writeStack(output); }

ConversionResult convertStack(io::ByteSource& input, io::ByteSink& output, Format format,
                              const ConversionOptions& options) {
  StackConversion conversion(input, format, options);
  ConversionResult header = conversion.readHeader();
  if (header.status != ConversionStatus::Complete) return header;
  return conversion.writeStack(output);
}

}  // namespace brondel
