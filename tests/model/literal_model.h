// The conversion written the slow, literal way with formatted stream
// extraction: the reference the fast conversion is checked against.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "stack/early_end.h"
#include "stack/stack_format.h"

namespace brondel::model {

enum class ModelStatus { Complete, IncompleteHeader, EarlyEnd };

struct ModelOutcome {
  ModelStatus status;
  // For EarlyEnd, and an IncompleteHeader whose number was rejected: the
  // line and the first 41 bytes of the word.
  EarlyEnd earlyEnd;
  unsigned headerEntries = 0;  // for IncompleteHeader: the entries read whole
};

// Converts the ASCII stack on `in`, which must be seekable, to the binary
// stack on the stream that `openOutput` opens once the header is whole.
ModelOutcome convertLiterally(std::istream& in, const std::function<std::ostream&()>& openOutput, Format format);

struct ModelResult {
  std::string bytes;
  ModelStatus status;
  EarlyEnd earlyEnd;
  unsigned headerEntries = 0;
};

// The same on bytes in memory.
ModelResult convertLiterally(std::string_view ascii, Format format);

// The same from one file to another, through std::ifstream and std::ofstream;
// the output file is opened only once the header is whole.
ModelOutcome convertFileLiterally(const std::string& inputPath, const std::string& outputPath, Format format);

}  // namespace brondel::model
