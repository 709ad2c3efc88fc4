/*
 * Builds a converter for the chosen precision, float for Single and double for Double, behind the
 * Phases interface, and forwards both phases to it. StackConversion only relays readHeader and
 * writeStack, so the caller decides when to call the second. convertStack runs both phases in
 * order and stops after the header when it is not Complete.
 */
#include "stack/convert_stack.h"

#include <cassert>
#include <memory>

#include "pipeline/stream_converter.h"

namespace brondel {
namespace {

std::unique_ptr<StackConversion::Phases> makePhases(io::ByteSource& input, Format format,
                                                    const ConversionOptions& options) {
  assert(format == Format::Single || format == Format::Double);
  if (format == Format::Single) return std::make_unique<pipeline::StreamConverter<float>>(input, options);
  return std::make_unique<pipeline::StreamConverter<double>>(input, options);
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
  // A header that did not come back Complete is returned unchanged, so writeStack never runs and
  // `output` is never touched.
  if (header.status != ConversionStatus::Complete) return header;
  return conversion.writeStack(output);
}

}  // namespace brondel
