// The conversion as a formatted input stream would make it, one item
// after another, with the parallel pipeline for the bulk of the values.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "io/input_buffer.h"
#include "io/output_buffer.h"
#include "io/replay_source.h"
#include "numbers/char_class.h"
#include "numbers/decimal_assembler.h"
#include "numbers/number_conversion.h"
#include "numbers/number_grammar.h"
#include "pipeline/value_pipeline.h"
#include "stack/chunk_conversion.h"
#include "stack/convert_stack.h"
#include "stack/word_tracker.h"

namespace brondel {

// The two phases behind StackConversion, for one precision.
class StackConversion::Phases {
 public:
  virtual ~Phases() = default;
  virtual ConversionResult readHeader() = 0;
  virtual ConversionResult writeStack(io::ByteSink& output) = 0;
};

namespace pipeline {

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
class StreamConverter final : public StackConversion::Phases {
 public:
  StreamConverter(io::ByteSource& source, const ConversionOptions& options)
      : source_(source), in_(source_, options.blockSize), options_(options) {}

  // Twelve keyword/number entries, kept until the output is open.
  ConversionResult readHeader() override {
    T holder{0};
    for (T& number : header_) {
      extractWord();
      extractNumber(holder);
      number = holder;
    }
    if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
    return {failed_ ? ConversionStatus::IncompleteHeader : ConversionStatus::Complete, 0, {}, offset()};
  }

  ConversionResult writeStack(io::ByteSink& sink) override {
    io::OutputBuffer out(sink, options_.outputBufferSize);
    for (const T number : header_) appendLittleEndian(out, number);
    EarlyEnd earlyEnd;
    bool endedEarly = false;
    if (good() && options_.threads > 1) convertInParallel(out);
    std::uint64_t stopOffset = offset();
    if (good() && !out.failed()) {
      transferValues(out);
      stopOffset = offset();  // before the look past a rejected item
      if (rejected_ && !out.failed()) endedEarly = describeRejectedItem(earlyEnd);
    }
    if (!out.flush()) return {ConversionStatus::WriteError, out.error(), {}};
    if (readFailed()) return {ConversionStatus::ReadError, in_.readError(), {}};
    if (endedEarly) return {ConversionStatus::EarlyEnd, 0, std::move(earlyEnd), stopOffset};
    return {ConversionStatus::Complete, 0, {}, stopOffset};
  }

 private:
  // The input's bytes taken so far: read from the source, less those the
  // block still holds.
  std::uint64_t offset() const { return source_.position() - static_cast<std::uint64_t>(in_.end() - in_.pos()); }

  bool readFailed() const { return in_.readError() != 0; }
  bool good() const { return !atEnd_ && !failed_ && !readFailed(); }

  // The values on every core, while they convert whole; the sequential
  // reader below goes on from wherever the pipeline stopped. Starts at an
  // item's start (or white space), where the reader stands.
  void convertInParallel(io::OutputBuffer& out) {
    words_.retire(in_.begin(), in_.pos());  // the part of the block already read
    pipeline::ValuePipeline<T> values(source_, in_.takeRest(), {options_.threads, options_.chunkSize});
    const pipeline::PipelineOutcome outcome = values.run(out);
    if (outcome.wroteChunks) words_.skip(outcome.lineFeeds);
    // A giant item is at least a chunk long, and holds no white space: once
    // the reader stands at an item's start past that much of it, it is behind.
    resumeAt_.reset();
    if (outcome.giantItemAt) resumeAt_ = *outcome.giantItemAt + options_.chunkSize;
  }

  // Converts the numbers that lie whole in each block with convertChunk();
  // a number or white space that reaches the block's end goes through the
  // general extraction, which refills. After a giant item, which stopped the
  // pipeline, the pipeline takes over again at the first item that starts
  // at a block's end once the giant one is behind.
  void transferValues(io::OutputBuffer& out) {
    T value{};
    while (good()) {
      if (!transferValuesInBlock(out)) return;
      if (resumeAt_ && in_.pos() != in_.end() && offset() >= *resumeAt_) {
        convertInParallel(out);
        if (!good() || out.failed()) return;
        continue;
      }
      if (!extractNumber(value)) return;
      appendLittleEndian(out, value);
      if (out.failed()) return;
    }
  }

  // False after an invalid number (failed_ and rejected_ set) or a failed write.
  bool transferValuesInBlock(io::OutputBuffer& out) {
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

  io::ReplaySource source_;  // the input, with the bytes the pipeline gives back
  io::InputBuffer in_;
  ConversionOptions options_;
  WordTracker words_;
  std::array<T, kHeaderEntries> header_{};
  std::optional<std::uint64_t> resumeAt_;  // the pipeline stopped at a giant item: it may take over there
  bool atEnd_ = false;                     // the input ended
  bool failed_ = false;                    // an extraction failed
  bool rejected_ = false;                  // an extraction failed on bytes that are no valid number
};

}  // namespace pipeline
}  // namespace brondel
