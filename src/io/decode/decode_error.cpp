/*
 * Maps DecodeFailure values to std::error_code, with one category per compressed format whose name
 * and messages come from that format's row in formats(). The categories live in one static array,
 * built on first use with one element per row. decodeError() stores failure + 1, and message() and
 * isCorruption() undo that offset.
 */
#include "io/decode/decode_error.h"

#include <array>
#include <string>
#include <utility>

#include "io/decode/format.h"

namespace brondel::io {
namespace {

class DecodeCategory final : public std::error_category {
 public:
  explicit DecodeCategory(const CompressedFormat& format) : format_(format) {}

  const char* name() const noexcept override { return format_.name.data(); }

  std::string message(int value) const override {
    const std::string name(format_.name);
    // Subtracting 1 undoes the offset decodeError() adds; a value that matches no case reaches the
    // fallback after the switch.
    switch (static_cast<DecodeFailure>(value - 1)) {
      case DecodeFailure::Truncated: return "truncated " + name + " data";
      case DecodeFailure::Corrupt: return "corrupt " + name + " data";
      case DecodeFailure::TrailingGarbage: return "trailing garbage after " + name + " data";
      case DecodeFailure::WindowTooLarge: return std::string(format_.historyName) + " larger than 128 MiB";
      case DecodeFailure::UnsupportedCheck: return "unsupported " + name + " integrity check";
      case DecodeFailure::NeedsDictionary: return name + " data needs a dictionary";
      case DecodeFailure::NoEndBlock: return "truncated BGZF data (no end-of-file block)";
    }
    return "unreadable " + name + " data";
  }

 private:
  // A reference into formats(), so the category's name and messages always read from that row.
  const CompressedFormat& format_;
};

template <std::size_t... Row>
std::array<DecodeCategory, sizeof...(Row)> categoriesOf(std::index_sequence<Row...> /*rows*/) {
  return {DecodeCategory(formats()[Row])...};
}

// One category a format, in the order of its rows; made without allocating,
// as a report of damage may be all there is memory for.
const std::error_category& categoryOf(Compression compression) {
  static const std::array<DecodeCategory, kFormatCount> categories =
      categoriesOf(std::make_index_sequence<kFormatCount>{});
  // The format's row is found by its offset within formats(), which is also its index in
  // categories.
  return categories[static_cast<std::size_t>(&formatOf(compression) - formats().data())];
}

}  // namespace

// An error_code of value 0 is no error: the values start at 1.
std::error_code decodeError(Compression compression, DecodeFailure failure) {
  return {static_cast<int>(failure) + 1, categoryOf(compression)};
}

bool isCorruption(const std::error_code& error) {
  // Testing the category's type, not one category object, lets a Corrupt value of any format
  // count.
  return dynamic_cast<const DecodeCategory*>(&error.category()) != nullptr &&
         error.value() == static_cast<int>(DecodeFailure::Corrupt) + 1;
}

}  // namespace brondel::io
