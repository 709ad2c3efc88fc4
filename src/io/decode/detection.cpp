#include "io/decode/detection.h"

#include <algorithm>

#include "io/decode/format.h"
#include "io/decode/magic.h"
#include "io/replay_source.h"

namespace brondel::io {
namespace {

// Whether `head` is the beginning, but not the whole, of some format's magic.
bool mayBeginMagic(std::string_view head) {
  return std::any_of(formats().begin(), formats().end(), [head](const CompressedFormat& format) {
    return std::any_of(format.memberMagics().begin(), format.memberMagics().end(),
                       [head](const Magic& magic) { return compareWithMagic(magic, head) == MagicMatch::Prefix; });
  });
}

}  // namespace

Compression detectCompression(std::string_view head) {
  for (const CompressedFormat& format : formats()) {
    for (const Magic& magic : format.memberMagics()) {
      if (compareWithMagic(magic, head) == MagicMatch::Whole) return format.compression;
    }
  }
  return Compression::None;
}

std::string_view compressionName(Compression compression) {
  return compression == Compression::None ? "plain" : formatOf(compression).name;
}

MemberStart classifyMemberStart(Compression compression, std::string_view next, bool inputEnded) {
  if (next.empty()) return inputEnded ? MemberStart::NoMore : MemberStart::NeedMore;
  bool prefix = false;
  for (const Magic& magic : formatOf(compression).memberMagics()) {
    const MagicMatch match = compareWithMagic(magic, next);
    if (match == MagicMatch::Whole) return MemberStart::Another;
    prefix = prefix || match == MagicMatch::Prefix;
  }
  if (!prefix) return MemberStart::Garbage;
  return inputEnded ? MemberStart::TooShort : MemberStart::NeedMore;
}

Compression peekCompression(ReplaySource& source) {
  char head[kLongestMagic];
  std::size_t size = 0;
  // Only as many bytes as can still begin a magic: a plain stack's first
  // byte is already enough, however slowly the rest arrives.
  while (size < sizeof head && (size == 0 || mayBeginMagic(std::string_view(head, size)))) {
    const ReadResult read = source.read(head + size, sizeof head - size);
    if (read.size == 0) break;  // the replay source keeps the end or the error for later reads
    size += read.size;
  }
  source.giveBack(head, head + size);
  return detectCompression(std::string_view(head, size));
}

}  // namespace brondel::io
