// The three standard descriptors as the program found them.
#pragma once

namespace brondel::io {

struct StandardDescriptors {
  bool inputOpen = true;
  bool outputOpen = true;
  bool errorOpen = true;
  bool errorIsTerminal = false;  // standard error is a terminal, where progress may be drawn
};

// Tells which of descriptors 0, 1 and 2 are open, and puts /dev/null on
// each one that is not: a file the program opens later can then never
// take the number of a standard stream and receive what is meant for it
// (messages, or an output named /dev/stdout). Call once, at the start.
StandardDescriptors reserveStandardDescriptors();

}  // namespace brondel::io
