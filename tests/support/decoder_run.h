// One member run through a decoder as the decoding stage feeds it: input
// offered a part at a time (more only once the decoder takes nothing of
// what it has), output taken a part at a time. What came out and how it
// ended, so that two decoders can be compared on the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "io/decode/decoder.h"

namespace brondel::test {

struct DecoderRun {
  enum class End { Member, Failed, CutShort, Stuck };
  std::string decoded;
  End end = End::Stuck;
  std::size_t consumed = 0;  // input bytes the member took, at Member
  std::error_code error;

  friend bool operator==(const DecoderRun&, const DecoderRun&) = default;
};

inline const char* endName(DecoderRun::End end) {
  switch (end) {
    case DecoderRun::End::Member: return "member end";
    case DecoderRun::End::Failed: return "failed";
    case DecoderRun::End::CutShort: return "cut short";
    case DecoderRun::End::Stuck: return "stuck";
  }
  return "?";
}

// `inputStep` and `outputStep` >= 1; `decodedLimit` bounds what a run may
// give out (a hostile member can decode to a great deal). With `readied`,
// the decoder was readied already (resumeMember()): the member goes on.
inline DecoderRun runDecoder(io::Decoder& decoder, std::string_view member, std::size_t inputStep,
                             std::size_t outputStep, std::size_t decodedLimit = std::size_t{64} << 20,
                             bool readied = false) {
  DecoderRun run;
  if (!readied && (run.error = decoder.startMember())) {
    run.end = DecoderRun::End::Failed;
    return run;
  }
  std::string out(outputStep, '\0');
  std::size_t offered = std::min(member.size(), inputStep);
  while (run.decoded.size() < decodedLimit) {
    if (offered == member.size()) decoder.inputEnds();
    const io::DecodeStep step =
        decoder.decode(member.data() + run.consumed, offered - run.consumed, out.data(), out.size());
    run.consumed += step.consumed;
    run.decoded.append(out.data(), step.produced);
    if (step.state == io::DecodeStep::State::MemberEnd) {
      run.end = DecoderRun::End::Member;
      return run;
    }
    if (step.state == io::DecodeStep::State::Failed) {
      run.end = DecoderRun::End::Failed;
      run.error = step.error;
      run.consumed = 0;  // how much a failing member took does not matter
      return run;
    }
    if (step.consumed > 0 || step.produced > 0) {
      offered = std::max(offered, std::min(member.size(), run.consumed + inputStep));
      continue;
    }
    // Nothing taken, nothing given: it needs more input than it has.
    if (offered == member.size()) {
      run.end = DecoderRun::End::CutShort;
      run.consumed = 0;
      return run;
    }
    offered = std::min(member.size(), offered + inputStep);
  }
  run.end = DecoderRun::End::Stuck;
  return run;
}

}  // namespace brondel::test
