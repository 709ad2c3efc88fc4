/*
 * decodeWhole() is the default in-memory path: it starts a member and calls decodeInPlace() until
 * the member ends, fails or stalls. failed() sorts errors into NoMemory or NotWhole.
 */
#include "io/decode/decoder.h"

#include "io/error.h"

namespace brondel::io {

WholeMember WholeMember::failed(const std::error_code& error) {
  return {isNoMemory(error) ? Outcome::NoMemory : Outcome::NotWhole, 0};
}

WholeMember Decoder::decodeWhole(std::string_view member, char* output, std::size_t capacity) {
  // Decoded needs fewer bytes than capacity, which zero capacity never allows.
  if (capacity == 0) return {};
  if (const std::error_code failure = startMember()) return WholeMember::failed(failure);
  std::size_t consumed = 0;
  std::size_t produced = 0;
  while (produced < capacity) {
    const DecodeStep step =
        decodeInPlace(member.data() + consumed, member.size() - consumed, output + produced, capacity - produced);
    consumed += step.consumed;
    produced += step.produced;
    if (step.state == DecodeStep::State::Failed) return WholeMember::failed(step.error);
    // Room for one byte more than the member may hold: a full output means too much.
    if (step.state == DecodeStep::State::MemberEnd) {
      // Input left after the member's end means more bytes follow the member, which also makes it
      // NotWhole.
      if (consumed == member.size() && produced < capacity) return WholeMember::decoded(produced);
      return {};
    }
    if (step.consumed == 0 && step.produced == 0) return {};  // cut short
  }
  return {};
}

}  // namespace brondel::io
