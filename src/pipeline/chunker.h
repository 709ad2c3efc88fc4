// Where a chunk of the values ends: after its last white-space byte, so
// that no item is cut in two.
#pragma once

#include <cstddef>

#include "numbers/char_class.h"

namespace brondel::pipeline {

// The length of [bytes, bytes + size) up to and including its last
// white-space byte; 0 when it holds none (it is all one item, or empty).
inline std::size_t cutAfterLastSpace(const char* bytes, std::size_t size) {
  while (size > 0 && !isSpaceByte(bytes[size - 1])) --size;
  return size;
}

}  // namespace brondel::pipeline
