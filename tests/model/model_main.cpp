// brondel-model: the literal reference conversion as a program, for timing
// it against brondel on the same files. Its statuses are brondel's: 0, 94
// for values that end early and 95 for an incomplete header.
#include <cstdio>
#include <string_view>

#include "cli/format_option.h"
#include "literal_model.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brondel-model <input> <output> [-f:s|d]\n");
    return 1;
  }
  const brondel::FormatOption format =
      brondel::decodeFormatOption(argc > 3 ? std::optional<std::string_view>(argv[3]) : std::nullopt);
  if (format == brondel::kTextFormat) {
    std::fprintf(stderr, "brondel-model: no text output\n");
    return 2;
  }
  switch (brondel::model::convertFileLiterally(argv[1], argv[2], *format).status) {
    case brondel::model::ModelStatus::Complete: return 0;
    case brondel::model::ModelStatus::EarlyEnd: return 94;
    case brondel::model::ModelStatus::IncompleteHeader: return 95;
  }
  return 0;
}
