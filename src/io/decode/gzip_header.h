// The header of a gzip member (RFC 1952), read across as many calls as its
// bytes arrive in: the fixed ten bytes, then the optional extra field, file
// name, comment and header CRC that its flags announce.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brondel::io {

class GzipHeaderReader {
 public:
  enum class Result {
    NeedMore,  // every byte given was taken; the header goes on
    Whole,     // the header ended; the deflate data follows
    Invalid,   // not a gzip header this program reads
  };

  // Takes bytes of [data, data + size) up to the header's end; `taken`
  // tells how many. A header is invalid when its magic or method is wrong,
  // when it sets a reserved flag (gzip itself refuses such a member), or
  // when its header CRC does not match.
  Result take(const unsigned char* data, std::size_t size, std::size_t& taken);

 private:
  enum class Field { Fixed, ExtraLength, Extra, Name, Comment, HeaderCrc, Done };

  Result takeByte(unsigned char byte);
  Result startAfter(Field field);

  Field field_ = Field::Fixed;
  unsigned char fixed_[10] = {};
  std::uint32_t count_ = 0;  // bytes of the current field taken
  std::uint32_t extraLength_ = 0;
  std::uint16_t storedCrc_ = 0;
  std::uint32_t crc_ = 0;  // CRC-32 of the header's bytes before its own CRC
  unsigned char flags_ = 0;
};

}  // namespace brondel::io
