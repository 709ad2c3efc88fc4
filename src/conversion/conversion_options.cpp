#include "conversion/conversion_options.h"

#include "io/os/cpus.h"

namespace brondel {

ConversionOptions defaultOptions() {
  ConversionOptions options;
  options.threads = io::os::usableCpuCount();
  options.readAhead = true;
  options.decodeThreads = options.threads;
  return options;
}

}  // namespace brondel
