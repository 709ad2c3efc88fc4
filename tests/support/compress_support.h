// Compressing bytes in memory with each format's library, for the tests and
// the fuzzer: the inputs brondel must read back to the very byte.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/decode/compression.h"

namespace brondel::test {

// `data` deflated by zlib, framed as `windowBits` says (16 + MAX_WBITS: a
// gzip member; -MAX_WBITS: raw deflate data).
inline std::string deflateBytes(std::string_view data, int level, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::string gzipBytes(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  return deflateBytes(data, level, 16 + MAX_WBITS);
}

// With a checksum, as the zstd command writes it by default; without, as
// `zstd --no-check` does.
inline std::string zstdBytes(std::string_view data, int level = 3, bool checksum = true) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size) != 0) throw std::runtime_error("ZSTD_compress2");
  out.resize(size);
  return out;
}

// `head`, then `unit` `count` times, as one zstd frame made in steps, so
// that a frame of hundreds of MiB of text needs little memory.
inline std::string zstdRepeated(std::string_view head, std::string_view unit, std::size_t count) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string piece;
  while (piece.size() < (1 << 16)) piece += unit;
  const std::size_t perPiece = piece.size() / unit.size();
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  const auto feed = [&](std::string_view data, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context, &o, &in, mode);
      if (ZSTD_isError(left) != 0) throw std::runtime_error("ZSTD_compressStream2");
      out.append(buffer.data(), o.pos);
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
    }
  };
  feed(head, ZSTD_e_continue);
  for (std::size_t done = 0; done < count; done += perPiece) {
    feed(std::string_view(piece).substr(0, std::min(perPiece, count - done) * unit.size()), ZSTD_e_continue);
  }
  feed({}, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  return out;
}

inline std::string xzBytes(std::string_view data, std::uint32_t preset = 1) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t size = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode");
  }
  out.resize(size);
  return out;
}

// `data` as one xz stream of blocks of `blockSize` bytes each, as `xz -T`
// and `xz --block-size` write it: blocks that decode apart.
inline std::string xzBlocksBytes(std::string_view data, std::uint64_t blockSize) {
  lzma_mt options{};
  options.threads = 1;
  options.block_size = blockSize;
  options.preset = 1;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma_stream_encoder_mt");
  std::string out(lzma_stream_buffer_bound(data.size()) + (data.size() / blockSize + 1) * 64, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  return out;
}

// Where each block of the one xz stream `xz` begins, and where its index
// does, as the stream's footer and index tell.
struct XzLayout {
  std::vector<std::size_t> blocks;
  std::size_t index = 0;
};
inline XzLayout xzLayout(std::string_view xz) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(xz.data());
  lzma_stream_flags footer{};
  if (lzma_stream_footer_decode(&footer, bytes + xz.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) {
    throw std::runtime_error("lzma_stream_footer_decode");
  }
  XzLayout layout;
  layout.index = xz.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  lzma_index* index = nullptr;
  std::uint64_t memory = UINT64_MAX;
  std::size_t position = layout.index;
  if (lzma_index_buffer_decode(&index, &memory, nullptr, bytes, &position, xz.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_index_buffer_decode");
  }
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK) == 0) {
    layout.blocks.push_back(static_cast<std::size_t>(iter.block.compressed_file_offset));
  }
  lzma_index_end(index, nullptr);
  return layout;
}

inline std::string bzip2Bytes(std::string_view data, int blockSize100k = 1) {
  auto size = static_cast<unsigned>(data.size() + data.size() / 100 + 601);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               blockSize100k, 0, 0) != BZ_OK) {
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  }
  out.resize(size);
  return out;
}

// `data` compressed as one member of `compression` (None: as it is).
inline std::string compressBytes(io::Compression compression, std::string_view data) {
  switch (compression) {
    case io::Compression::Gzip: return gzipBytes(data);
    case io::Compression::Zstd: return zstdBytes(data);
    case io::Compression::Xz: return xzBytes(data);
    case io::Compression::Bzip2: return bzip2Bytes(data);
    case io::Compression::None: break;
  }
  return std::string(data);
}

// `data` cut at `cuts` (ascending offsets) and each piece compressed as a
// member of its own, the members one after another.
inline std::string compressInMembers(io::Compression compression, std::string_view data,
                                     const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t start = 0;
  for (const std::size_t cut : cuts) {
    out += compressBytes(compression, data.substr(start, cut - start));
    start = cut;
  }
  return out + compressBytes(compression, data.substr(start));
}

// Where each piece of a compressed file starts.
using Starts = std::vector<std::size_t>;

// `data` as zstd frames of `sizes` bytes each (the sizes taken in turn),
// as pzstd writes them: each preceded by a skippable frame when
// `skippable` is set. `starts`: where each frame (or its skippable one)
// starts.
inline std::string zstdFramesBytes(std::string_view data, const std::vector<std::size_t>& sizes, bool skippable = false,
                                   Starts* starts = nullptr) {
  std::string out;
  std::size_t turn = 0;
  for (std::size_t at = 0; at < data.size() || at == 0;) {
    const std::size_t frameSize = sizes[turn++ % sizes.size()];
    if (starts != nullptr) starts->push_back(out.size());
    const std::string frame = zstdBytes(data.substr(at, frameSize), 1);
    at += frameSize;
    if (skippable) {
      // Magic 0x184D2A50, four bytes of content: the frame's size.
      out += std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00", 8);
      for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((frame.size() >> shift) & 0xFF);
    }
    out += frame;
    if (data.empty()) break;
  }
  return out;
}

// `data` as BGZF members (each a gzip member whose "BC" extra subfield
// states its size less one) of `sizes` bytes of text each (taken in turn),
// ended by the empty member bgzip writes. `starts`: where each member
// starts, the empty one's too.
inline std::string bgzfBytes(std::string_view data, const std::vector<std::size_t>& sizes, Starts* starts = nullptr) {
  const auto member = [](std::string_view text) {
    const std::string deflated = deflateBytes(text, 6, -MAX_WBITS);
    const auto little = [](std::uint32_t value, int bytes) {
      std::string out;
      for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
      return out;
    };
    const std::size_t size = 18 + deflated.size() + 8;
    if (size > 65536) throw std::runtime_error("BGZF member too large");
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    return std::string("\x1F\x8B\x08\x04\0\0\0\0\0\xFF\x06\0BC\x02\0", 16) +
           little(static_cast<std::uint32_t>(size - 1), 2) + deflated + little(crc, 4) +
           little(static_cast<std::uint32_t>(text.size()), 4);
  };
  std::string out;
  std::size_t turn = 0;
  for (std::size_t at = 0; at <= data.size();) {
    if (starts != nullptr) starts->push_back(out.size());
    if (at == data.size()) return out + member({});
    const std::size_t size = sizes[turn++ % sizes.size()];
    out += member(data.substr(at, size));
    at = std::min(data.size(), at + size);
  }
  return out;
}

// The bzip2 magics: a block's first 48 bits, and those of a stream's end.
inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;

// Every bit offset at which `magic` (48 bits) begins in `bytes`, looked
// for one bit at a time.
inline std::vector<std::uint64_t> bitsOfMagic(std::string_view bytes, std::uint64_t magic) {
  std::vector<std::uint64_t> found;
  std::uint64_t window = 0;
  for (std::uint64_t bit = 0; bit < std::uint64_t{bytes.size()} * 8; ++bit) {
    const unsigned value = (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1U;
    window = ((window << 1) | value) & ((std::uint64_t{1} << 48) - 1);
    if (bit >= 47 && window == magic) found.push_back(bit - 47);
  }
  return found;
}

// Writes the `count` low bits of `value` into `bytes` from bit `at` on,
// most significant first.
inline void writeBits(std::string& bytes, std::uint64_t at, std::uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t bit = at + i;
    const auto mask = static_cast<unsigned char>(0x80U >> (bit % 8));
    auto& byte = reinterpret_cast<unsigned char&>(bytes[bit / 8]);
    byte = ((value >> (count - 1 - i)) & 1U) != 0 ? byte | mask : byte & static_cast<unsigned char>(~mask);
  }
}

// `text` as BGZF members of 32 kB, damaged inside the deflate data of the
// middle one; as bzip2 blocks of 100 kB, damaged inside the data of the
// middle one.
inline std::string damagedBgzfBytes(std::string_view text) {
  Starts members;
  std::string bytes = bgzfBytes(text, {32 << 10}, &members);
  bytes[members[members.size() / 2] + 40] ^= 0x55;
  return bytes;
}

inline std::string damagedBzip2Bytes(std::string_view text) {
  std::string bytes = bzip2Bytes(text, 1);
  const std::vector<std::uint64_t> blocks = bitsOfMagic(bytes, kBzip2BlockMagic);
  bytes[blocks[blocks.size() / 2] / 8 + 400] ^= 0x55;
  return bytes;
}

// `bytes` damaged at `spots` places spread evenly over them (a byte
// flipped), and cut short at each: the input and where it was changed.
struct Damaged {
  std::string what;
  std::string bytes;
};
inline std::vector<Damaged> damagedAtSpots(const std::string& bytes, int spots) {
  std::vector<Damaged> damaged;
  for (int spot = 1; spot <= spots; ++spot) {
    const std::size_t at = bytes.size() * static_cast<std::size_t>(spot) / static_cast<std::size_t>(spots + 1);
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    damaged.push_back({"damaged at " + std::to_string(at), std::move(flipped)});
    damaged.push_back({"cut at " + std::to_string(at), bytes.substr(0, at)});
  }
  return damaged;
}

inline constexpr io::Compression kCompressions[] = {io::Compression::Gzip, io::Compression::Zstd, io::Compression::Xz,
                                                    io::Compression::Bzip2};

}  // namespace brondel::test
