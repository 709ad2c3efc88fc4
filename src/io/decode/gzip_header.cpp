/*
 * Reads a gzip member's header one byte at a time, so its bytes may arrive split over any number
 * of take() calls. take() keeps a running CRC-32 and passes each byte to takeByte(), which fills
 * the current field. When a field completes, startAfter() picks the next field the flag byte
 * announces, or reports the header whole.
 */
#include "io/decode/gzip_header.h"

#include <isa-l/crc.h>

#include <utility>

namespace brondel::io {
namespace {

constexpr unsigned char kHeaderCrc = 0x02;
constexpr unsigned char kExtra = 0x04;
constexpr unsigned char kName = 0x08;
constexpr unsigned char kComment = 0x10;
constexpr unsigned char kReserved = 0xE0;
constexpr unsigned char kDeflate = 8;

}  // namespace

GzipHeaderReader::Result GzipHeaderReader::take(const unsigned char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  while (taken < size) {
    const unsigned char byte = data[taken++];
    // The stored header CRC covers every byte before it, so its own two bytes stay out of the sum.
    if (field_ != Field::HeaderCrc) crc_ = crc32_gzip_refl(crc_, &byte, 1);
    const Result result = takeByte(byte);
    // Stops on the header's last byte, so `taken` never counts the deflate data after it.
    if (result != Result::NeedMore) return result;
  }
  return Result::NeedMore;
}

GzipHeaderReader::Result GzipHeaderReader::takeByte(unsigned char byte) {
  switch (field_) {
    case Field::Fixed:
      fixed_[count_++] = byte;
      if (count_ < sizeof fixed_) return Result::NeedMore;
      flags_ = fixed_[3];
      if (fixed_[0] != 0x1F || fixed_[1] != 0x8B || fixed_[2] != kDeflate || (flags_ & kReserved) != 0) {
        return Result::Invalid;
      }
      return startAfter(Field::Fixed);
    case Field::ExtraLength:
      // Little-endian: the bytes 0x05 0x01 give a length of 261.
      extraLength_ |= std::uint32_t{byte} << (8 * count_++);
      return count_ < 2 ? Result::NeedMore : startAfter(Field::ExtraLength);
    case Field::Extra: return ++count_ < extraLength_ ? Result::NeedMore : startAfter(Field::Extra);
    case Field::Name: return byte != 0 ? Result::NeedMore : startAfter(Field::Name);
    case Field::Comment: return byte != 0 ? Result::NeedMore : startAfter(Field::Comment);
    case Field::HeaderCrc:
      storedCrc_ = static_cast<std::uint16_t>(storedCrc_ | byte << (8 * count_++));
      if (count_ < 2) return Result::NeedMore;
      // Only the low 16 bits of the CRC-32 are stored.
      return storedCrc_ == (crc_ & 0xFFFF) ? startAfter(Field::HeaderCrc) : Result::Invalid;
    case Field::Done: break;
  }
  return Result::Whole;
}

// Moves on to the next field the flags announce after `field` (the fields
// are declared in the order they come in).
GzipHeaderReader::Result GzipHeaderReader::startAfter(Field field) {
  count_ = 0;
  // A zero length has no Extra bytes, so the scan of later fields runs instead.
  if (field == Field::ExtraLength && extraLength_ > 0) {
    field_ = Field::Extra;
    return Result::NeedMore;
  }
  static constexpr std::pair<Field, unsigned char> kOptional[] = {
      {Field::ExtraLength, kExtra}, {Field::Name, kName}, {Field::Comment, kComment}, {Field::HeaderCrc, kHeaderCrc}};
  for (const auto& [next, flag] : kOptional) {
    // Relies on the enum order: after Name, with only the header CRC flag left, Comment is
    // skipped.
    if (next > field && (flags_ & flag) != 0) {
      field_ = next;
      return Result::NeedMore;
    }
  }
  field_ = Field::Done;
  return Result::Whole;
}

}  // namespace brondel::io
