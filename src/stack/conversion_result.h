// How a conversion ended, as its reader and its caller see it.
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>

#include "stack/early_end.h"

namespace brondel {

enum class ConversionStatus {
  Complete,          // header whole; the values ran to the input's end or to an end marker
  EarlyEnd,          // the values stopped at an item that is no valid number, with data after it
  IncompleteHeader,  // a header keyword or number was missing or invalid
  ReadError,         // reading the input failed
  WriteError,        // writing the output failed
};

struct ConversionResult {
  ConversionStatus status = ConversionStatus::Complete;
  std::error_code error;  // why a ReadError or WriteError failed
  // Where an EarlyEnd stopped; for an IncompleteHeader, the rejected
  // header number's word, or no word when the input ended first.
  EarlyEnd earlyEnd;
  // The input's bytes taken when the reading stopped: at the end of the
  // input, after the header, just past a rejected header item, or for an
  // EarlyEnd just past the first bytes of the word that decided it (the
  // rejected one, or the first after it that looks like a number).
  std::uint64_t stopOffset = 0;
  unsigned headerEntries = 0;  // for an IncompleteHeader: the entries read whole
  // For a ReadError on corrupt compressed data: the output bytes that stand,
  // the header and the values whose text a checksum vouched for; all the
  // others written must be taken back (0: the header's too, so nothing
  // stands). Unset: every byte written stands.
  std::optional<std::uint64_t> outputKept = std::nullopt;

  bool operator==(const ConversionResult&) const = default;
};

}  // namespace brondel
