// brondel's own bzip2 decoder, with the size of its walk's chunks open to
// the tests: small chunks make every block's walk go in chains, and their
// ends fall at chunks' ends.
#pragma once

#include <cstdint>
#include <memory>

#include "io/decode/bzip2_block.h"
#include "io/decode/decoder.h"

namespace brondel::io {

std::unique_ptr<Decoder> makeBzip2Decoder(std::uint32_t walkChunk);

}  // namespace brondel::io
