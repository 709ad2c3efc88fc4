// Compressed input decoded on several threads: every byte, status and
// message as on one decoding thread, whole, damaged and cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "compress_support.h"
#include "conversion_outcome.h"
#include "io/decode/decoding_source.h"
#include "io/replay_source.h"
#include "memory_stream.h"
#include "pipeline/parallel_decoding_source.h"
#include "test_support.h"

namespace brondel {
namespace {

using io::Compression;
using test::convertInput;
using test::Outcome;

// A stream of many small xz blocks decodes on several threads (more than
// this machine's CPUs included) to exactly what one thread decodes: whole,
// and damaged in its first, a middle or its last block, in its index, or
// cut inside a block or between two. The bytes, status, error and early
// end are the same, whether the values convert on one thread or on three.
TEST(ParallelDecoding, XzBlocksAsOnOneThread) {
  std::string plain = test::numberedHeader();
  std::mt19937_64 random(24);
  for (int i = 0; i < 40'000; ++i) plain += std::to_string(random() % 100'000) + "." + std::to_string(i % 97) + " ";
  const std::string xz = test::xzBlocksBytes(plain, 4096);
  const test::XzLayout layout = test::xzLayout(xz);
  ASSERT_GT(layout.blocks.size(), 50U);
  const auto flipped = [&](std::size_t at) {
    std::string damaged = xz;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    return damaged;
  };
  const std::size_t middle = layout.blocks[layout.blocks.size() / 2];
  struct Row {
    std::string what;
    std::string input;
    ConversionStatus status;  // on one decoding thread
  };
  const Row rows[] = {
      {"whole", xz, ConversionStatus::Complete},
      {"damage in the first block", flipped(layout.blocks.front() + 40), ConversionStatus::ReadError},
      {"damage in a middle block", flipped(middle + 40), ConversionStatus::ReadError},
      {"damage in the last block", flipped(layout.blocks.back() + 20), ConversionStatus::ReadError},
      {"damage in the index", flipped(layout.index + 3), ConversionStatus::ReadError},
      {"cut inside a block", xz.substr(0, middle + 100), ConversionStatus::ReadError},
      {"cut between two blocks", xz.substr(0, middle), ConversionStatus::ReadError},
      {"cut before the index", xz.substr(0, layout.index), ConversionStatus::ReadError},
  };
  for (const Row& row : rows) {
    for (const unsigned workers : {1U, 3U}) {
      ConversionOptions options = test::parallelOptions(workers, 4096, 1000);
      const Outcome expected = convertInput(row.input, Format::Double, options, true);
      ASSERT_EQ(expected.status, row.status) << row.what;
      if (row.status == ConversionStatus::Complete) {
        ASSERT_TRUE(expected.bytes == test::convertBytes(plain, Format::Double).bytes);
      }
      for (const unsigned decoders : {2U, 4U, 8U}) {
        options.decodeThreads = decoders;
        const std::string where = row.what + ", " + std::to_string(decoders) + " decoding threads";
        const Outcome actual = convertInput(row.input, Format::Double, options, true);
        test::expectSameOutcome(actual, expected, where);
      }
    }
  }
}

constexpr io::PieceLimits kNoLimits{};

// The files of PiecesAsOnOneThread, one test each: what a file's rows add
// to those every file has depends on its kind.
enum class PieceKind { ZstdFrames, ZstdFramesAfterSkippable, Bgzf, Bzip2 };

struct PieceFile {
  std::string what;
  PieceKind kind = PieceKind::Bzip2;
  std::string bytes;
  test::Starts starts;
  io::PieceLimits limits;
};

const std::string& piecesText() {
  static const std::string plain = [] {
    std::string text = test::numberedHeader();
    std::mt19937_64 random(25);
    for (int i = 0; i < 50'000; ++i) text += std::to_string(random() % 100'000) + "." + std::to_string(i % 89) + "\n";
    return text;
  }();
  return plain;
}

PieceFile zstdPieceFile(std::string what, PieceKind kind, const std::vector<std::size_t>& sizes,
                        std::uint64_t decodedLimit = kNoLimits.decoded) {
  PieceFile file;
  file.what = std::move(what);
  file.kind = kind;
  file.bytes = test::zstdFramesBytes(piecesText(), sizes, kind == PieceKind::ZstdFramesAfterSkippable, &file.starts);
  file.limits.decoded = decodedLimit;
  return file;
}

PieceFile bgzfPieceFile(std::string what, const std::vector<std::size_t>& sizes,
                        std::uint64_t decodedLimit = kNoLimits.decoded) {
  PieceFile file;
  file.what = std::move(what);
  file.kind = PieceKind::Bgzf;
  file.bytes = test::bgzfBytes(piecesText(), sizes, &file.starts);
  file.limits.decoded = decodedLimit;
  return file;
}

// bzip2: the starts are its blocks'.
PieceFile bzip2PieceFile(std::string what, std::string bytes, std::uint64_t decodedLimit = kNoLimits.decoded,
                         std::size_t compressedLimit = kNoLimits.compressed) {
  PieceFile file;
  file.what = std::move(what);
  file.bytes = std::move(bytes);
  for (const std::uint64_t bit : test::bitsOfMagic(file.bytes, test::kBzip2BlockMagic)) {
    file.starts.push_back(bit / 8);
  }
  file.limits.decoded = decodedLimit;
  file.limits.compressed = compressedLimit;
  return file;
}

// bzip2 blocks of 100 kB; from the first block longer than the median on,
// the stream is read on from in turn, its CRC so far carried over.
PieceFile bzip2BlocksOverMedian() {
  const std::string blocks = test::bzip2Bytes(piecesText(), 1);
  const test::Starts starts = bzip2PieceFile("", blocks).starts;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 1; i < starts.size(); ++i) lengths.push_back(starts[i] - starts[i - 1]);
  std::sort(lengths.begin(), lengths.end());
  return bzip2PieceFile("bzip2 blocks, the larger ones over the limits", blocks, kNoLimits.decoded,
                        lengths[lengths.size() / 2]);
}

constexpr int kPieceFiles = 10;

PieceFile pieceFile(int index) {
  const std::string& plain = piecesText();
  switch (index) {
    case 0: return zstdPieceFile("zstd frames", PieceKind::ZstdFrames, {7000});
    case 1: return zstdPieceFile("zstd frames after skippable ones", PieceKind::ZstdFramesAfterSkippable, {7000});
    case 2:
      return zstdPieceFile("zstd frames, every other over the limits", PieceKind::ZstdFrames, {20'000, 140'000},
                           200 << 10);
    case 3: return bgzfPieceFile("BGZF", {5000});
    case 4: return bgzfPieceFile("BGZF, every other member over the limits", {3000, 9000}, 4096);
    case 5: return bzip2PieceFile("bzip2 blocks", test::bzip2Bytes(plain, 1));
    case 6:
      // Three streams, as pbzip2 writes them.
      return bzip2PieceFile(
          "bzip2 streams of several blocks",
          test::compressInMembers(Compression::Bzip2, plain, {plain.size() / 3, plain.size() * 2 / 3}));
    case 7: return bzip2PieceFile("bzip2 blocks over the limits", test::bzip2Bytes(plain, 1), 100'000);
    case 8: return bzip2PieceFile("bzip2 blocks of 300 kB", test::bzip2Bytes(plain, 3));
    default: return bzip2BlocksOverMedian();
  }
}

// zstd frames, BGZF members and bzip2 blocks, decoded several at once: every
// byte, status and message as on one decoding thread, damaged or not; with
// limits that send some pieces to the one-thread decoder between others.
// One file a test, so that the files run side by side.
class PiecesAsOnOneThread : public testing::TestWithParam<int> {};

TEST_P(PiecesAsOnOneThread, WholeDamagedAndCut) {
  const std::string& plain = piecesText();
  const PieceFile pieces = pieceFile(GetParam());
  {
    const PieceFile& file = pieces;
    const std::string& bytes = file.bytes;
    ASSERT_GT(file.starts.size(), file.kind == PieceKind::Bzip2 ? 1U : 4U) << file.what;
    const std::size_t first = file.starts.front();
    const std::size_t middle = file.starts[file.starts.size() / 2];
    const bool bgzf = file.kind == PieceKind::Bgzf;
    const std::size_t last = file.starts[file.starts.size() - (bgzf ? 2 : 1)];  // the last that holds text
    const auto changed = [&](std::size_t at, char value) {
      std::string damaged = bytes;
      damaged[at] = value;
      return damaged;
    };
    const auto flipped = [&](std::size_t at) { return changed(at, static_cast<char>(bytes[at] ^ 0x55)); };
    struct Row {
      std::string what;
      std::string input;
      bool whole = false;
    };
    std::vector<Row> rows = {
        {"whole", bytes, true},
        {"damage in the first piece", flipped(first + 40)},
        {"damage in a middle piece", flipped(middle + 40)},
        {"damage in the last piece", flipped(last + 30)},
        {"cut inside a piece", bytes.substr(0, middle + 100)},
        {"cut between two pieces", bytes.substr(0, middle)},
        {"garbage after the last piece", bytes + "garbage"},
        {"zero bytes after the last piece", bytes + std::string(8, '\0')},
    };
    if (file.kind == PieceKind::ZstdFramesAfterSkippable) {
      // A skippable frame that states more bytes than the file holds.
      rows.push_back({"a frame size that overruns the file", changed(middle + 7, '\x7F')});
    }
    if (file.kind == PieceKind::Bzip2) {
      // The stream's CRC, after the end magic, changed; a magic written
      // into a block's data, where it begins no block.
      const std::uint64_t end = test::bitsOfMagic(bytes, test::kBzip2EndMagic).back();
      std::string badCrc = bytes;
      test::writeBits(badCrc, end + 48 + 7, ~static_cast<unsigned>(bytes[(end + 55) / 8]) >> 0, 1);
      rows.push_back({"a wrong stream CRC", badCrc});
      const std::uint64_t inside = test::bitsOfMagic(bytes, test::kBzip2BlockMagic)[file.starts.size() / 2] + 5003;
      for (const std::uint64_t magic : {test::kBzip2BlockMagic, test::kBzip2EndMagic}) {
        std::string falseStart = bytes;
        test::writeBits(falseStart, inside, magic, 48);
        rows.push_back(
            {magic == test::kBzip2BlockMagic ? "a block magic inside a block" : "an end magic inside a block",
             falseStart});
      }
    }
    if (bgzf) {
      // The "BC" subfield's size (less one) at byte 16 of a member; the
      // decoded size in its last four bytes.
      rows.push_back(
          {"a member stating too large a size", changed(middle + 17, static_cast<char>(bytes[middle + 17] + 1))});
      rows.push_back(
          {"a member stating too small a size", changed(middle + 16, static_cast<char>(bytes[middle + 16] - 9))});
      const std::size_t next = file.starts[file.starts.size() / 2 + 1];
      rows.push_back(
          {"a member stating a wrong decoded size", changed(next - 4, static_cast<char>(bytes[next - 4] + 1))});
    }
    for (const Row& row : rows) {
      ConversionOptions options = test::parallelOptions(2, 4096, 1000);
      options.pieceLimits = file.limits;
      const Outcome expected = convertInput(row.input, Format::Single, options, true);
      if (row.whole) {
        ASSERT_EQ(expected.status, ConversionStatus::Complete) << file.what;
        ASSERT_TRUE(expected.bytes == test::convertBytes(plain, Format::Single).bytes) << file.what;
      }
      // Read straight from a file, or through the read-ahead thread from
      // a pipe; read ahead or not.
      for (const unsigned decoders : {2U, 4U, 8U}) {
        for (const bool likePipe : {false, true}) {
          for (const bool readAhead : {false, true}) {
            options.decodeThreads = decoders;
            const std::string where = file.what + ", " + row.what + ", " + std::to_string(decoders) +
                                      " decoding threads" + (likePipe ? ", as from a pipe" : "") +
                                      (readAhead ? ", read ahead" : "");
            const Outcome actual = convertInput(row.input, Format::Single, options, readAhead, likePipe);
            test::expectSameOutcome(actual, expected, where);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelDecoding, PiecesAsOnOneThread, testing::Range(0, kPieceFiles));

// Large pieces, damaged or cut at spots spread over the file: the values,
// status and error are those of one decoding thread reading the file in
// its own blocks, on every run. zstd frames of many blocks (libzstd gives
// none of a failing call's blocks out), BGZF, bzip2 blocks, and an xz
// stream of many blocks cut while its threads still decode.
const std::string& largePiecesText() {
  static const std::string plain = [] {
    std::string text = test::numberedHeader();
    for (int i = 1; text.size() < 3'000'000; ++i) text += std::to_string(i) + "." + std::to_string(i % 997) + "\n";
    return text;
  }();
  return plain;
}

struct LargePieces {
  std::string what;
  std::string (*compress)(const std::string& text);
};

const LargePieces kLargePieces[] = {
    {"zstd frames of many blocks", [](const std::string& text) { return test::zstdFramesBytes(text, {900'000}); }},
    {"BGZF", [](const std::string& text) { return test::bgzfBytes(text, {60'000}); }},
    {"bzip2 blocks", [](const std::string& text) { return test::bzip2Bytes(text, 1); }},
    {"xz of many blocks", [](const std::string& text) { return test::xzBlocksBytes(text, 32 << 10); }},
};

void PrintTo(const LargePieces& pieces, std::ostream* os) { *os << pieces.what; }

// One format a test, so that they run side by side.
class DamagedLargePiecesAsOnOneThread : public testing::TestWithParam<LargePieces> {};

TEST_P(DamagedLargePiecesAsOnOneThread, AtSpotsSpreadOverTheFile) {
  const LargePieces& file = GetParam();
  const std::string bytes = file.compress(largePiecesText());
  for (const auto& [how, input] : test::damagedAtSpots(bytes, 8)) {
    const std::string where = file.what + ", " + how;
    ConversionOptions options = test::parallelOptions(1, 1 << 16, 1 << 18);
    options.outputBufferSize = 1 << 16;
    const Outcome expected = convertInput(input, Format::Double, options, true);
    ASSERT_EQ(expected.status, ConversionStatus::ReadError) << where;
    options.threads = 2;
    options.decodeThreads = 2;
    for (int run = 0; run < 3; ++run) {
      const Outcome actual = convertInput(input, Format::Double, options, true);
      EXPECT_EQ(actual.bytes.size(), expected.bytes.size()) << where;
      test::expectSameOutcome(actual, expected, where);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelDecoding, DamagedLargePiecesAsOnOneThread, testing::ValuesIn(kLargePieces));

struct DecodedText {
  std::string text;
  std::error_code error;
};

DecodedText readToTheEnd(io::DecodedSource& source) {
  DecodedText decoded;
  std::vector<char> buffer(4096);
  for (;;) {
    const io::ReadResult read = source.read(buffer.data(), buffer.size());
    decoded.text.append(buffer.data(), read.size);
    if (read.size == 0) {
      decoded.error = read.error;
      return decoded;
    }
  }
}

// A bzip2 block of padded columns that expands past what the pieces'
// budget lets its room grow to costs that block only: it is decoded on the
// reading thread from its own bytes, and the blocks after it are still
// decoded at once (the input is never read on in turn). Damaged in any
// block, the text and error are one thread's.
TEST(ParallelDecoding, ABzip2BlockPastTheBudgetCostsThatBlockOnly) {
  std::string plain = test::numberedHeader();
  for (int i = 0; i < 30'000; ++i) plain += std::to_string(i) + ".25\n";
  plain += "7.5" + std::string(3'000'000, ' ') + "\n";
  for (int i = 0; i < 30'000; ++i) plain += std::to_string(i) + ".75\n";
  const std::string bzip2 = test::bzip2Bytes(plain, 1);
  const std::vector<std::uint64_t> blocks = test::bitsOfMagic(bzip2, test::kBzip2BlockMagic);
  ASSERT_GT(blocks.size(), 3U);

  std::vector<std::pair<std::string, std::string>> rows = {{"whole", bzip2}};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string damaged = bzip2;
    damaged[blocks[i] / 8 + 40] ^= 0x55;
    rows.emplace_back("damage in block " + std::to_string(i), damaged);
  }
  for (const auto& [what, input] : rows) {
    io::MemorySource alone(input);
    io::DecodingSource oneThread(alone, Compression::Bzip2, 1 << 16);
    const DecodedText expected = readToTheEnd(oneThread);

    io::MemorySource raw(input);
    io::ReplaySource replay(raw);
    // Where the input is read on in turn to the end from: its end, once
    // the last piece is given out, when no piece was.
    std::uint64_t inTurnFrom = input.size();
    pipeline::ParallelDecoding settings;
    settings.compression = Compression::Bzip2;
    settings.threads = 2;
    settings.memory = 1'500'000;  // the padded block grows to 3 MB
    settings.decodedAheadPerThread = std::uint64_t{16} << 20;
    settings.piecesAheadPerThread = 64;
    settings.compressedBlockSize = 1 << 16;
    settings.bufferSizes = {std::size_t{1} << 20, std::size_t{1} << 18, 8};
    settings.inTurnReader = [&inTurnFrom, &replay](io::ByteSource& /*decoder*/, bool toTheEnd) {
      if (toTheEnd) inTurnFrom = std::min(inTurnFrom, replay.position());
      return std::unique_ptr<pipeline::PrefetchSource>();
    };
    pipeline::ParallelDecodingSource parallel(replay, std::move(settings));
    const DecodedText actual = readToTheEnd(parallel);
    EXPECT_EQ(actual.error, expected.error) << what;
    EXPECT_TRUE(actual.text == expected.text) << what;
    if (what == "whole") {
      EXPECT_TRUE(actual.text == plain);
      EXPECT_EQ(inTurnFrom, input.size()) << "the blocks after the padded one are decoded at once";
    }
  }
}

}  // namespace
}  // namespace brondel
