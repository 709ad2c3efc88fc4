// A little memory held back from the start of the run, given up when an
// allocation first fails: enough for the failure to be reported (the
// exception that carries it, the unwinding, the message) instead of the
// process aborting for want of the very memory that report needs.
#pragma once

namespace brondel {

// Holds the reserve and installs the handler that gives it up; once. False
// when even the reserve cannot be had: the run cannot report a later failure.
bool holdMemoryReserve();

}  // namespace brondel
