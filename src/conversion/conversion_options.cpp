#include "conversion/conversion_options.h"

#include "conversion/usable_cpus.h"

namespace brondel {

ConversionOptions defaultOptions() {
  ConversionOptions options;
  options.threads = usableCpuCount();
  options.readAhead = true;
  return options;
}

}  // namespace brondel
