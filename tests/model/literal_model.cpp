#include "literal_model.h"

#include <array>
#include <cctype>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>

namespace brondel::model {
namespace {

template <class T>
void writeRaw(std::ostream& out, const T& number) {
  out.write(reinterpret_cast<const char*>(&number), sizeof number);
}

bool isSpace(char c) { return std::isspace(c, std::locale::classic()); }

// The word starts like [+-]?\.?[0-9], or is [+-]?(nan|inf|infinity) in any
// case, or [+-]?nan( followed by anything.
bool looksLikeData(const std::string& word) {
  std::string lower;
  for (const char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string bare = !lower.empty() && (lower[0] == '+' || lower[0] == '-') ? lower.substr(1) : lower;
  if (bare == "nan" || bare == "inf" || bare == "infinity" || bare.rfind("nan(", 0) == 0) {
    return true;
  }
  std::size_t at = 0;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
  if (at < word.size() && word[at] == '.') ++at;
  return at < word.size() && word[at] >= '0' && word[at] <= '9';
}

// Where the word that holds the byte before `q` starts: just past the last
// white-space byte before `q`, or at the start of the input.
std::streamoff wordStartBefore(std::istream& in, std::streamoff q) {
  std::array<char, 4096> chunk{};
  std::streamoff start = q;
  while (start > 0) {
    const std::streamoff from = std::max<std::streamoff>(0, start - static_cast<std::streamoff>(chunk.size()));
    in.seekg(from);
    in.read(chunk.data(), start - from);
    for (std::streamoff i = start - from; i > 0; --i) {
      if (isSpace(chunk[static_cast<std::size_t>(i - 1)])) return from + i;
    }
    start = from;
  }
  return 0;
}

std::uint64_t lineFeedsBefore(std::istream& in, std::streamoff end) {
  in.seekg(0);
  std::uint64_t count = 0;
  char c = 0;
  for (std::streamoff i = 0; i < end && in.get(c); ++i) count += c == '\n' ? 1 : 0;
  return count;
}

// The word around the place where an extraction stopped (just past the
// bytes it rejected, or just past a number that runs on into other bytes),
// with its line: the word that holds the byte before that place, or that
// starts there. Leaves the stream just past the word and the byte that
// ends it (at the end of the input, with its end flag set).
EarlyEnd wordAroundStop(std::istream& in) {
  in.clear();
  const std::streamoff q = in.tellg();
  const std::streamoff start = wordStartBefore(in, q);
  const std::uint64_t line = 1 + lineFeedsBefore(in, start);
  in.clear();
  in.seekg(start);
  std::string word;
  char c = 0;
  while (in.get(c) && !isSpace(c)) {
    if (word.size() < kShownWordBytes + 1) word += c;
  }
  return {line, word};
}

// The values stopped at a failed extraction. The word around that place is
// the rejected item; when it, or any word after it, looks like a number,
// data was lost.
std::optional<EarlyEnd> rejectedItem(std::istream& in) {
  EarlyEnd word = wordAroundStop(in);
  if (word.word.empty()) return std::nullopt;  // only white space followed the last value
  bool dataFollows = looksLikeData(word.word);
  std::string next;
  while (!dataFollows && in >> next) dataFollows = looksLikeData(next);
  if (!dataFollows) return std::nullopt;
  return word;
}

// After a number was extracted: whether it runs on into a byte other than
// white space, which makes the whole item no valid number.
bool runsOn(std::istream& in) {
  const auto next = in.peek();
  return next != std::char_traits<char>::eof() && !isSpace(static_cast<char>(next));
}

template <class T>
ModelOutcome convertAs(std::istream& in, const std::function<std::ostream&()>& openOutput) {
  in.imbue(std::locale::classic());
  std::string keyword;
  std::array<T, kHeaderEntries> header{};
  // The header stops at the first entry without a keyword, without a number
  // or with one that is no valid number.
  for (std::size_t entry = 0; entry < header.size(); ++entry) {
    const auto ended = [entry] {
      return ModelOutcome{ModelStatus::IncompleteHeader, {}, static_cast<unsigned>(entry)};
    };
    if (!(in >> keyword)) return ended();
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return ended();
    if (!(in >> header[entry]) || runsOn(in)) {
      return {ModelStatus::IncompleteHeader, wordAroundStop(in), static_cast<unsigned>(entry)};
    }
  }
  std::ostream& out = openOutput();
  for (const T number : header) writeRaw(out, number);
  // Written whenever the extraction succeeded, so a last value that ends
  // exactly at the end of the input is kept; so is a number that runs on
  // into other bytes, whose item then ends the values.
  T value;
  for (;;) {
    if (in.eof()) return {ModelStatus::Complete, {}};
    if (!(in >> value)) break;
    writeRaw(out, value);
    if (runsOn(in)) break;
  }
  if (std::optional<EarlyEnd> early = rejectedItem(in)) return {ModelStatus::EarlyEnd, std::move(*early)};
  return {ModelStatus::Complete, {}};
}

}  // namespace

ModelOutcome convertLiterally(std::istream& in, const std::function<std::ostream&()>& openOutput, Format format) {
  switch (format) {
    case Format::Single: return convertAs<float>(in, openOutput);
    case Format::Double: return convertAs<double>(in, openOutput);
  }
  return {ModelStatus::Complete, {}};
}

ModelResult convertLiterally(std::string_view ascii, Format format) {
  std::istringstream in{std::string(ascii)};
  std::ostringstream out;
  ModelOutcome outcome = convertLiterally(
      in, [&out]() -> std::ostream& { return out; }, format);
  return {std::move(out).str(), outcome.status, std::move(outcome.earlyEnd), outcome.headerEntries};
}

ModelOutcome convertFileLiterally(const std::string& inputPath, const std::string& outputPath, Format format) {
  std::ifstream in(inputPath);
  std::ofstream out;
  return convertLiterally(
      in,
      [&]() -> std::ostream& {
        out.open(outputPath, std::ios::binary | std::ios::trunc);
        return out;
      },
      format);
}

}  // namespace brondel::model
