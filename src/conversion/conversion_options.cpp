#include "conversion/conversion_options.h"

#include <algorithm>
#include <optional>

#include "io/os/address_space.h"
#include "io/os/cpus.h"

namespace brondel {

ConversionOptions defaultOptions() {
  ConversionOptions options;
  options.threads = io::os::usableCpuCount();
  options.readAhead = true;
  options.decodeThreads = options.threads;
  // Under a limit on the address space, what decodes at once takes at most
  // a quarter of what is left: the rest of the run must still fit, and
  // decoding on fewer threads (xz), fewer pieces ahead, or a piece larger
  // than a thread's share in turn, will do.
  if (const std::optional<std::uint64_t> left = io::os::addressSpaceLeft()) {
    const std::uint64_t share = *left / 4 / options.decodeThreads;
    options.decodeMemoryPerThread = std::min(options.decodeMemoryPerThread, share);
    options.pieceLimits.decoded = std::min(options.pieceLimits.decoded, share);
    options.pieceLimits.compressed =
        static_cast<std::size_t>(std::min<std::uint64_t>(options.pieceLimits.compressed, share));
    // Decoding at once pays only where a thread's share holds a decoder's
    // own state and pieces besides (bzip2 -9 takes 3.7 MiB a decoder):
    // below, the input decodes on one thread, as on one CPU, so that a
    // second CPU never needs more memory than one.
    if (share < kLeastShareToDecodeAtOnce) options.decodeThreads = 1;
  }
  return options;
}

}  // namespace brondel
