#include "io/decode/decoder.h"

namespace brondel::io {

std::optional<std::size_t> Decoder::decodeWhole(std::string_view member, char* output, std::size_t capacity) {
  if (capacity == 0 || startMember()) return std::nullopt;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  while (produced < capacity) {
    const DecodeStep step =
        decodeInPlace(member.data() + consumed, member.size() - consumed, output + produced, capacity - produced);
    consumed += step.consumed;
    produced += step.produced;
    if (step.state == DecodeStep::State::Failed) return std::nullopt;
    // Room for one byte more than the member may hold: a full output means too much.
    if (step.state == DecodeStep::State::MemberEnd) {
      if (consumed == member.size() && produced < capacity) return produced;
      return std::nullopt;
    }
    if (step.consumed == 0 && step.produced == 0) return std::nullopt;  // cut short
  }
  return std::nullopt;
}

}  // namespace brondel::io
