// Where the pieces of a compressed input end, however their bytes arrive,
// and reading on in turn from a bzip2 block.
#include "io/decode/piece_finder.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress_support.h"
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

// Reading on in turn from a bzip2 block inside a stream begins with a
// block of the reader's own, whose CRC is the stream's CRC so far and
// whose bits put the block at the bit it has in its byte: one can be made
// for every block size, CRC and bit.
TEST(PieceFinder, Bzip2ResumesAtEveryBitOfEveryBlockSize) {
  const std::unique_ptr<io::PieceFinder> finder = io::makePieceFinder(Compression::Bzip2, {});
  std::mt19937 random(7);
  for (unsigned level = 1; level <= 9; ++level) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      io::FoundPiece at;
      at.firstBit = bit;
      const std::uint32_t crc = random();
      // Inside a stream (bit 40), after one of its blocks (bit 41).
      at.state = (std::uint64_t{3} << 40) | (std::uint64_t{level} << 32) | crc;
      const std::string first(1, static_cast<char>(0xA5));
      const io::Resumption resumption = finder->resume(first, at);
      const std::string where = "level " + std::to_string(level) + ", bit " + std::to_string(bit);
      ASSERT_GT(resumption.dropped, 0U) << where;
      EXPECT_EQ(resumption.replaced, bit == 0 ? 0U : 1U) << where;
      // The lead-in, an end magic where the block would begin, and the CRC:
      // a stream libbz2 decodes to the dropped bytes exactly.
      std::string stream = resumption.leadIn + std::string(16, '\0');
      const std::uint64_t magicAt = (resumption.leadIn.size() - resumption.replaced) * 8 + bit;
      test::writeBits(stream, magicAt, test::kBzip2EndMagic, 48);
      test::writeBits(stream, magicAt + 48, crc, 32);
      stream.resize((magicAt + 80 + 7) / 8);
      std::string decoded(resumption.dropped + 1, '\0');
      auto size = static_cast<unsigned>(decoded.size());
      ASSERT_EQ(
          BZ2_bzBuffToBuffDecompress(decoded.data(), &size, stream.data(), static_cast<unsigned>(stream.size()), 0, 0),
          BZ_OK)
          << where;
      EXPECT_EQ(size, resumption.dropped) << where;
    }
  }
  // At the first block, right after the stream's header, the header is all
  // the lead-in there is: no block is made (that takes memory) and nothing dropped.
  const std::string stream = test::bzip2Bytes(test::smallStack(), 3);
  const std::unique_ptr<io::PieceFinder> fresh = io::makePieceFinder(Compression::Bzip2, {});
  ASSERT_EQ(fresh->find(stream, true).kind, io::FoundPiece::Kind::Whole);  // the header
  fresh->taken();
  const io::FoundPiece first = fresh->find(std::string_view(stream).substr(4), true);
  const io::Resumption resumption = fresh->resume(std::string_view(stream).substr(4), first);
  EXPECT_EQ(resumption.leadIn, "BZh3");
  EXPECT_EQ(resumption.replaced, 0U);
  EXPECT_EQ(resumption.dropped, 0U);
}

}  // namespace
}  // namespace brondel
