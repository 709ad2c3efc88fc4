// Where the pieces of a compressed input end, however their bytes arrive,
// and reading on in turn from a bzip2 block.
#include "io/decode/piece_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress_support.h"
#include "decoder_run.h"
#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "libbz2_decoder.h"
#include "test_support.h"

namespace brondel {
namespace {

using io::Compression;

// The first piece of a file, read as its bytes arrive one at a time (one
// finder remembering how far it looked) and at once (a fresh finder):
// whole exactly once all its bytes are there; not one the finder vouches
// for when the input ends before, when the bytes are no piece, or when the
// piece is over the limits.
TEST(PieceFinder, FindsTheFirstPieceHoweverItsBytesArrive) {
  const std::string text = test::numberedHeader() + std::string(300'000, '7') + " 1.5\n";
  test::Starts zstdStarts;
  test::Starts bgzfStarts;
  struct Row {
    std::string what;
    io::Compression compression;
    std::string bytes;
    std::size_t pieceSize;  // 0: no piece
    io::PieceLimits limits;
  };
  const std::string zstd = test::zstdFramesBytes(text, {150'000}, false, &zstdStarts);
  const std::string skippable = test::zstdFramesBytes(text, {150'000}, true);
  const std::string bgzf = test::bgzfBytes(text, {60'000}, &bgzfStarts);
  const std::string oneFrame = test::zstdBytes(text);  // states its decoded size
  io::PieceLimits tight;
  tight.decoded = 100'000;
  io::PieceLimits narrowWindow;
  narrowWindow.window = 1024;
  const Row rows[] = {
      {"a zstd frame", io::Compression::Zstd, zstd, zstdStarts[1], {}},
      {"a skippable frame", io::Compression::Zstd, skippable, 12, {}},
      {"a BGZF member", io::Compression::Gzip, bgzf, bgzfStarts[1], {}},
      {"a zstd frame over the decoded limit", io::Compression::Zstd, oneFrame, 0, tight},
      {"a zstd frame whose window is over the limit", io::Compression::Zstd, zstd, 0, narrowWindow},
      {"a BGZF member over the decoded limit", io::Compression::Gzip, test::bgzfBytes(text, {200'000}), 0, tight},
      {"a gzip member that is not BGZF", io::Compression::Gzip, test::gzipBytes(text), 0, {}},
      {"garbage", io::Compression::Zstd, std::string(64, 'x'), 0, {}},
  };
  for (const Row& row : rows) {
    const std::unique_ptr<io::PieceFinder> remembering = io::makePieceFinder(row.compression, row.limits);
    for (std::size_t size = 1; size <= std::min(row.bytes.size(), row.pieceSize + 10); ++size) {
      const std::string_view bytes(row.bytes.data(), size);
      const std::string where = row.what + ", " + std::to_string(size) + " bytes";
      const io::FoundPiece once = io::makePieceFinder(row.compression, row.limits)->find(bytes, false);
      const io::FoundPiece inSteps = remembering->find(bytes, false);
      EXPECT_EQ(inSteps.kind, once.kind) << where;
      EXPECT_EQ(inSteps.size, once.size) << where;
      if (once.kind == io::FoundPiece::Kind::Other) {
        EXPECT_EQ(row.pieceSize, 0U) << where;
        break;
      }
      if (size < row.pieceSize || row.pieceSize == 0) {
        EXPECT_EQ(once.kind, io::FoundPiece::Kind::NeedMore) << where;
        EXPECT_EQ(io::makePieceFinder(row.compression, row.limits)->find(bytes, true).kind, io::FoundPiece::Kind::Other)
            << where << ", the input ending there";
      } else {
        EXPECT_EQ(once.kind, io::FoundPiece::Kind::Whole) << where;
        EXPECT_EQ(once.size, row.pieceSize) << where;
        const io::FoundPiece again = remembering->find(bytes, false);
        ASSERT_TRUE(again.kind == io::FoundPiece::Kind::Whole) << where << ", asked again";
      }
    }
  }
}

// The bzip2 block finder on made-up bit streams: "BZh1", a block of `gap`
// bits after its magic and CRC, a second block, then the end. Each magic
// lands at every bit offset in its byte; pieces end exactly where the next
// magic begins, and the stream's CRC (the blocks' CRCs folded) must match
// at the end, else the end is not vouched for.
TEST(PieceFinder, Bzip2BlocksEndWhereTheNextMagicBegins) {
  const std::uint32_t crc1 = 0x12345678;
  const std::uint32_t crc2 = 0x9ABCDEF0;
  const std::uint32_t combined = ((crc1 << 1) | (crc1 >> 31)) ^ crc2;
  for (unsigned gap = 0; gap < 24; ++gap) {
    for (const bool goodCrc : {true, false}) {
      const std::uint64_t second = 32 + 80 + 100 + gap;  // the second block's magic
      const std::uint64_t end = second + 80 + 40 + gap / 3;
      std::string bytes(static_cast<std::size_t>((end + 80 + 7) / 8), '\0');
      bytes.replace(0, 4, "BZh1");
      // Block data of alternate bits, which holds no magic.
      for (std::uint64_t bit = 32 + 80; bit < end; ++bit) test::writeBits(bytes, bit, bit % 2, 1);
      test::writeBits(bytes, 32, test::kBzip2BlockMagic, 48);
      test::writeBits(bytes, 32 + 48, crc1, 32);
      test::writeBits(bytes, second, test::kBzip2BlockMagic, 48);
      test::writeBits(bytes, second + 48, crc2, 32);
      test::writeBits(bytes, end, test::kBzip2EndMagic, 48);
      test::writeBits(bytes, end + 48, goodCrc ? combined : combined ^ 1, 32);
      const std::string where = "gap " + std::to_string(gap) + (goodCrc ? "" : ", wrong stream CRC");
      const std::unique_ptr<io::PieceFinder> finder = io::makePieceFinder(Compression::Bzip2, {});
      std::string_view rest = bytes;
      const auto next = [&](std::uint64_t fromBit, std::uint64_t toBit, bool whole) {
        const io::FoundPiece found = finder->find(rest, true);
        if (!whole) {
          EXPECT_EQ(found.kind, io::FoundPiece::Kind::Other) << where;
          return;
        }
        ASSERT_EQ(found.kind, io::FoundPiece::Kind::Whole) << where << ", from bit " << fromBit;
        EXPECT_EQ(found.firstBit, fromBit % 8) << where;
        EXPECT_EQ(found.size, (toBit + 7) / 8 - fromBit / 8) << where << ", from bit " << fromBit;
        EXPECT_EQ(found.endBits, toBit % 8) << where;
        finder->taken();
        rest.remove_prefix(found.size - (found.endBits != 0 ? 1 : 0));
      };
      next(0, 32, true);                           // the header
      next(32, second, true);                      // the first block
      next(second, end, true);                     // the second
      next(end, (end + 80 + 7) / 8 * 8, goodCrc);  // the end, padded to a byte
      if (goodCrc) {
        EXPECT_TRUE(rest.empty()) << where;
      }
    }
  }
}

// Reading on in turn from any bzip2 block inside a stream: the decoder,
// started from the stream's state there that the finder tells (its level,
// the CRCs of its blocks before, folded, and the bit the block begins at),
// gives the rest of the stream's text and ends where it ends, its CRC
// checked, as libbz2 reading the whole stream does; a CRC so far that is
// not the stream's fails at its end. Blocks of 100 and 200 kB and streams
// of levels that shrink and grow, each block beginning at its own bit,
// fed a byte at a time and whole.
TEST(PieceFinder, Bzip2ReadsOnFromEveryBlockAsFromTheStart) {
  std::string text = test::numberedHeader();
  for (int i = 1; text.size() < 700'000; ++i) text += std::to_string(i * 7919 % 100'003) + ".5\n";
  const std::size_t third = text.size() / 3;
  const std::string files[] = {
      test::bzip2Bytes(text, 1),
      test::bzip2Bytes(text, 2),
      test::bzip2Bytes(text.substr(0, third), 9) + test::bzip2Bytes(text.substr(third, third), 1) +
          test::bzip2Bytes(text.substr(2 * third), 3),
  };
  for (const std::string& file : files) {
    const std::unique_ptr<io::PieceFinder> finder = io::makePieceFinder(Compression::Bzip2, {});
    std::size_t at = 0;           // the next piece's first byte
    std::size_t streamStart = 0;  // the first byte of the stream it lies in
    int blocks = 0;
    while (at < file.size()) {
      const std::string_view rest = std::string_view(file).substr(at);
      const io::FoundPiece piece = finder->find(rest, true);
      ASSERT_EQ(piece.kind, io::FoundPiece::Kind::Whole) << "at byte " << at;
      if (!piece.holdsData && piece.firstBit == 0 && rest.starts_with("BZh")) streamStart = at;
      if (piece.holdsData) {
        ++blocks;
        const io::Resumption resumption = finder->resume(piece);
        ASSERT_TRUE(resumption.has_value()) << "at byte " << at;
        // What libbz2 reading the whole stream gives from this block on, and
        // where the stream ends.
        const std::string_view stream = std::string_view(file).substr(streamStart);
        const test::DecoderRun whole = test::runDecoder(*test::makeLibbz2Decoder(), stream, 1 << 20, 1 << 20);
        ASSERT_EQ(whole.end, test::DecoderRun::End::Member);
        const std::size_t before =
            test::runDecoder(*test::makeLibbz2Decoder(),
                             stream.substr(0, at - streamStart + (piece.firstBit > 0 ? 1 : 0)), 1 << 20, 1 << 20)
                .decoded.size();
        const std::string where = "block " + std::to_string(blocks) + " at byte " + std::to_string(at) + ", bit " +
                                  std::to_string(piece.firstBit);
        for (const std::size_t step : {std::size_t{1} << 20, std::size_t{1}}) {
          const auto decoder = io::makeBzip2Decoder();
          ASSERT_FALSE(decoder->resumeMember(*resumption)) << where;
          const test::DecoderRun own = test::runDecoder(*decoder, rest, step, 1 << 16, std::size_t{64} << 20, true);
          EXPECT_EQ(std::string(test::endName(own.end)), "member end") << where;
          EXPECT_EQ(own.consumed, whole.consumed - (at - streamStart)) << where;
          EXPECT_TRUE(std::string_view(own.decoded) == std::string_view(whole.decoded).substr(before)) << where;
        }
        io::InStream wrong = *resumption;
        wrong.combined ^= 1;
        const auto decoder = io::makeBzip2Decoder();
        ASSERT_FALSE(decoder->resumeMember(wrong));
        const test::DecoderRun failed = test::runDecoder(*decoder, rest, 1 << 20, 1 << 20, std::size_t{64} << 20, true);
        EXPECT_EQ(failed.error, io::decodeError(Compression::Bzip2, io::DecodeFailure::Corrupt)) << where;
      }
      finder->taken();
      at += piece.size - (piece.endBits != 0 ? 1 : 0);
    }
    EXPECT_GT(blocks, 3);
  }
}

}  // namespace
}  // namespace brondel
