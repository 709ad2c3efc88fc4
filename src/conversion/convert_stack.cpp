#include "conversion/convert_stack.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "conversion/decoded_input.h"
#include "io/counted_stream.h"
#include "io/decode/decode_error.h"
#include "io/output_buffer.h"
#include "pipeline/value_pipeline.h"
#include "stack/chunk_conversion.h"
#include "stack/stack_reader.h"

namespace brondel {
namespace {

using AnyReader = std::variant<StackReader<float>, StackReader<double>>;

AnyReader makeReader(io::ByteSource& text, Format format, std::size_t blockSize) {
  if (format == Format::Single) return AnyReader(std::in_place_type<StackReader<float>>, text, blockSize);
  return AnyReader(std::in_place_type<StackReader<double>>, text, blockSize);
}

// The values, read by `reader` alone or, with several threads, handed off
// to the parallel pipeline, which hands them back where it stops: at an
// item that is no valid number, at the end of the input, or at a giant
// item. After a giant item the pipeline takes over again at the first item
// the reader meets at a block's end once the giant one is behind.
template <class T>
ConversionResult writeValues(StackReader<T>& reader, io::OutputBuffer& out, const ConversionOptions& options) {
  const pipeline::PipelineOptions parallel{options.threads,
                                           options.chunkSize,
                                           &convertChunk<T>,
                                           sizeof(T),
                                           options.slotsPerThread * options.threads + options.extraSlots,
                                           options.chunksBeforeThreads};
  std::optional<std::uint64_t> handOffFrom;
  bool parallelPossible = options.threads > 1;
  bool handOff = parallelPossible;
  while (reader.valuesPending()) {
    if (handOff) {
      std::vector<char> rest;
      try {
        rest = reader.handOff();
      } catch (const std::bad_alloc&) {
        // No memory for the hand-off: the reader goes on alone.
        handOff = false;
        parallelPossible = false;
        continue;
      }
      const pipeline::PipelineOutcome outcome =
          pipeline::convertInParallel(reader.source(), std::move(rest), out, parallel);
      if (outcome.wroteChunks) reader.skipConverted(outcome.lineFeeds);
      // A giant item is at least a chunk long, and holds no white space:
      // once the reader stands at an item's start past that much of it, it
      // is behind.
      handOffFrom.reset();
      if (outcome.giantItemAt) handOffFrom = *outcome.giantItemAt + options.chunkSize;
      handOff = false;
      continue;
    }
    if (out.failed() || !reader.transferValues(out, parallelPossible ? handOffFrom : std::nullopt)) break;
    handOff = parallelPossible;  // the reader stands where the workers may take over
  }
  return reader.finishValues(out);
}

}  // namespace

class StackConversion::Run {
 public:
  Run(io::ByteSource& input, Format format, const ConversionOptions& options, ProgressCounters* counters)
      : counters_(counters != nullptr ? *counters : ownCounters_),
        readerRoom_(std::make_unique_for_overwrite<char[]>(options.blockSize)),
        raw_(input, counters_.inputBytes),
        input_(raw_, options),
        text_(input_.source(), counters_.textBytes),
        reader_((readerRoom_.reset(), makeReader(text_, format, options.blockSize))),
        format_(format),
        options_(options) {}

  bool compressed() const { return input_.compressed(); }

  ConversionResult readHeader() {
    const ConversionResult header = std::visit([](auto& reader) { return reader.readHeader(); }, reader_);
    return header.status == ConversionStatus::Complete ? header : input_.confirmStop(header);
  }

  ConversionResult writeStack(io::ByteSink& output) {
    io::CountedSink sink(output, counters_.outputBytes);
    io::OutputBuffer out = makeOutputBuffer(sink);
    const ConversionResult values = std::visit(
        [&](auto& reader) {
          reader.writeHeader(out);
          return writeValues(reader, out, options_);
        },
        reader_);
    ConversionResult result = input_.confirmStop(values);
    input_.stopReading();  // no thread reads the input once the caller closes it
    if (result.status == ConversionStatus::ReadError && io::isCorruption(result.error)) {
      result.outputKept = keptAfterCorruption(counters_.outputBytes.load(), format_);
    }
    return result;
  }

 private:
  // Corrupt compressed data makes suspect every byte decoded since the last
  // check that passed: of the `written` output bytes, the header and the
  // values whose words (and the white space after each) lie in the text
  // that checks vouched for stand; nothing when the header's do not. The
  // words of the text are the header's two an entry, then one a value.
  std::uint64_t keptAfterCorruption(std::uint64_t written, Format format) const {
    constexpr std::uint64_t kHeaderWords = std::uint64_t{2} * kHeaderEntries;
    const std::optional<std::uint64_t> words = input_.checkedWordEnds();
    if (!words || *words < kHeaderWords) return 0;
    const std::uint64_t width = valueWidth(format);
    return std::min(written, (kHeaderEntries + *words - kHeaderWords) * width);
  }

  // Where the buffer's memory cannot be had, the values go out in smaller writes.
  io::OutputBuffer makeOutputBuffer(io::ByteSink& sink) const {
    try {
      return io::OutputBuffer(sink, options_.outputBufferSize);
    } catch (const std::bad_alloc&) {
      return io::OutputBuffer(sink, std::min(options_.outputBufferSize, kSmallestBuffer));
    }
  }

  ProgressCounters ownCounters_;
  ProgressCounters& counters_;
  // The reader's block, had before the input is set up and freed just
  // before the reader takes it: what reads ahead gives way to memory (one
  // block read when needed, no thread), never the reader, so that more
  // memory never fails a run that less memory converts.
  std::unique_ptr<char[]> readerRoom_;
  io::CountedSource raw_;
  DecodedInput input_;
  io::CountedSource text_;
  AnyReader reader_;
  Format format_;
  ConversionOptions options_;
};

StackConversion::StackConversion(io::ByteSource& input, Format format, const ConversionOptions& options,
                                 ProgressCounters* counters)
    : run_(std::make_unique<Run>(input, format, options, counters)) {}

StackConversion::~StackConversion() = default;

bool StackConversion::compressed() const { return run_->compressed(); }

ConversionResult StackConversion::readHeader() { return run_->readHeader(); }

ConversionResult StackConversion::writeStack(io::ByteSink& output) { return run_->writeStack(output); }

ConversionResult convertStack(io::ByteSource& input, io::ByteSink& output, Format format,
                              const ConversionOptions& options) {
  StackConversion conversion(input, format, options);
  ConversionResult header = conversion.readHeader();
  if (header.status != ConversionStatus::Complete) return header;
  ConversionResult result = conversion.writeStack(output);
  if (result.outputKept) output.keepFirst(*result.outputKept);
  return result;
}

}  // namespace brondel
