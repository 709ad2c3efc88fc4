// The parts of decoding pieces at once, each on its own: the buffers and
// their budget, and the queue of pieces with its workers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "compress_support.h"
#include "io/decode/decoder.h"
#include "io/decode/piece_finder.h"
#include "io/error.h"
#include "pipeline/piece_buffers.h"
#include "pipeline/piece_queue.h"

namespace brondel {
namespace {

using pipeline::Piece;
using pipeline::PieceBuffers;
using pipeline::PieceQueue;
using namespace std::chrono_literals;

constexpr pipeline::PieceBufferSizes kSizes{1000, 500, 2};

TEST(PieceBuffers, BudgetReuseAndSpares) {
  PieceBuffers buffers(5000, 1, kSizes);
  // Within the budget: buffers above one step come in whole steps.
  PieceBuffers::Buffer first = buffers.take(1500, false);
  ASSERT_TRUE(first.bytes);
  EXPECT_EQ(first.capacity, 2000U);
  PieceBuffers::Buffer second = buffers.take(2500, false);
  EXPECT_EQ(second.capacity, 3000U);
  // Past it: none, unless it must be had (the first piece queued).
  EXPECT_FALSE(buffers.take(10, false).bytes);
  PieceBuffers::Buffer forced = buffers.take(10, true);
  EXPECT_TRUE(forced.bytes);
  // Given out and kept, a buffer serves the next piece that fits: the
  // smallest that does.
  const char* const firstBytes = first.bytes.get();
  buffers.keep(std::move(first));
  buffers.keep(std::move(second));
  PieceBuffers::Buffer reused = buffers.take(900, false);
  EXPECT_EQ(reused.bytes.get(), firstBytes);
  // Small ones are freed, not kept, and their memory counts no more.
  buffers.keep(std::move(forced));
  // Spares too small for a piece are given up for it, within the budget.
  buffers.keep(std::move(reused));
  PieceBuffers::Buffer large = buffers.take(4000, false);
  ASSERT_TRUE(large.bytes);
  EXPECT_EQ(large.capacity, 4000U);
}

TEST(PieceBuffers, KeepsAFewSparesAThread) {
  PieceBuffers buffers(1800, 1, kSizes);
  PieceBuffers::Buffer taken[3] = {buffers.take(600, false), buffers.take(600, false), buffers.take(600, false)};
  const char* const kept[2] = {taken[0].bytes.get(), taken[1].bytes.get()};
  for (PieceBuffers::Buffer& buffer : taken) buffers.keep(std::move(buffer));
  // Two kept (two a thread), the third freed: the next two takes reuse the
  // kept ones, and the freed one's memory is there for a new buffer.
  for (int i = 0; i < 2; ++i) {
    taken[i] = buffers.take(600, false);
    EXPECT_TRUE(taken[i].bytes.get() == kept[0] || taken[i].bytes.get() == kept[1]);
  }
  taken[2] = buffers.take(600, false);
  EXPECT_TRUE(taken[2].bytes);
  EXPECT_FALSE(buffers.take(600, false).bytes) << "past the budget";
  buffers.giveUpAll();
  EXPECT_TRUE(buffers.take(1000, false).bytes) << "given up: the whole budget is free again";
}

// A piece of `text` as one zstd frame, with its buffers.
std::unique_ptr<Piece> zstdPiece(const std::string& text) {
  const std::string frame = test::zstdBytes(text);
  auto piece = std::make_unique<Piece>();
  piece->found = {io::FoundPiece::Kind::Whole, frame.size(), text.size()};
  piece->compressed = {std::make_unique<char[]>(frame.size()), frame.size()};
  std::copy(frame.begin(), frame.end(), piece->compressed.bytes.get());
  piece->decoded = {std::make_unique<char[]>(text.size() + 1), text.size() + 1};
  return piece;
}

TEST(PieceQueue, DecodesInOrderAndAWaitCanBeInterrupted) {
  PieceBuffers buffers(1 << 20, 2, kSizes);
  PieceQueue queue(io::Compression::Zstd, 2, buffers);
  ASSERT_TRUE(queue.startWorkers());
  queue.push(zstdPiece("1 2 3\n"));
  queue.push(zstdPiece("4 5 6\n"));
  ASSERT_EQ(queue.waitForHead(), PieceQueue::HeadWait::Decoded);
  EXPECT_EQ(std::string(queue.head().decoded.bytes.get(), queue.head().decodedSize), "1 2 3\n");
  queue.popHead();
  ASSERT_EQ(queue.waitForHead(), PieceQueue::HeadWait::Decoded);
  EXPECT_EQ(std::string(queue.head().decoded.bytes.get(), queue.head().decodedSize), "4 5 6\n");
  queue.popHead();
  queue.stopWorkers();

  // No worker: the head stays queued, and a wait ends only by interruption.
  PieceQueue idle(io::Compression::Zstd, 1, buffers);
  idle.push(zstdPiece("7\n"));
  std::thread interrupter([&idle] {
    std::this_thread::sleep_for(50ms);
    idle.interruptWait();
  });
  EXPECT_EQ(idle.waitForHead(), PieceQueue::HeadWait::Interrupted);
  interrupter.join();
  idle.clearInterrupt();
  EXPECT_EQ(idle.count(), 1U);
}

TEST(PieceQueue, APieceThatDoesNotDecodeWholeFails) {
  PieceBuffers buffers(1 << 20, 1, kSizes);
  PieceQueue queue(io::Compression::Zstd, 1, buffers);
  ASSERT_TRUE(queue.startWorkers());
  std::unique_ptr<Piece> damaged = zstdPiece("1 2 3\n");
  damaged->compressed.bytes[damaged->found.size - 1] ^= 0x40;  // its checksum
  queue.push(std::move(damaged));
  // A piece larger than its room fails too: it is decoded in turn instead.
  std::unique_ptr<Piece> tooLarge = zstdPiece("4 5 6\n");
  tooLarge->decoded.capacity = 3;
  queue.push(std::move(tooLarge));
  EXPECT_EQ(queue.waitForHead(), PieceQueue::HeadWait::NotWhole);
  queue.popHead();
  EXPECT_EQ(queue.waitForHead(), PieceQueue::HeadWait::NotWhole);
  // Its room counts while it is queued, and no more once it is taken off.
  EXPECT_GT(queue.decodedRoom(), 0U);
  queue.popHead();
  EXPECT_EQ(queue.decodedRoom(), 0U);
}

// A bzip2 block whose runs expand it far past the room its decoding starts
// in (columns padded with spaces do): the room grows as the block fills
// it, within the pieces' budget; past the budget, the piece fails and is
// decoded in turn instead.
TEST(PieceQueue, ARoomThatGrowsAsTheBlockExpands) {
  const std::string text = "1.5" + std::string(500'000, ' ') + "2.5\n";
  const std::string stream = test::bzip2Bytes(text, 1);
  const auto piece = [&stream] {
    auto block = std::make_unique<Piece>();
    block->found = {io::FoundPiece::Kind::Whole, stream.size(), std::uint64_t{100'000} / 5 * 259};
    block->found.decodedStart = 200'000;
    block->compressed = {std::make_unique<char[]>(stream.size()), stream.size()};
    std::copy(stream.begin(), stream.end(), block->compressed.bytes.get());
    block->decoded = {std::make_unique<char[]>(200'001), 200'001};
    return block;
  };
  for (const std::uint64_t budget : {std::uint64_t{64} << 20, std::uint64_t{300'000}}) {
    PieceBuffers buffers(budget, 1, kSizes);
    PieceQueue queue(io::Compression::Bzip2, 1, buffers);
    ASSERT_TRUE(queue.startWorkers());
    queue.push(piece());
    if (budget < text.size()) {
      EXPECT_EQ(queue.waitForHead(), PieceQueue::HeadWait::NotWhole) << "past the budget";
      continue;
    }
    ASSERT_EQ(queue.waitForHead(), PieceQueue::HeadWait::Decoded);
    EXPECT_TRUE(std::string(queue.head().decoded.bytes.get(), queue.head().decodedSize) == text);
    EXPECT_GT(queue.head().decoded.capacity, text.size());
  }
}

// A decoder whose memory runs out in the middle of a piece: it answers so,
// or its allocation throws.
class OutOfMemoryDecoder final : public io::Decoder {
 public:
  explicit OutOfMemoryDecoder(bool throws) : throws_(throws) {}
  std::error_code startMember() override { return {}; }
  io::DecodeStep decode(const char* /*input*/, std::size_t /*inputSize*/, char* /*output*/,
                        std::size_t /*outputSize*/) override {
    if (throws_) throw std::bad_alloc();
    io::DecodeStep step;
    step.fail(io::noMemoryError());
    return step;
  }

 private:
  bool throws_;
};

// A piece whose memory ran out says so, apart from a damaged one: the run
// then gives way to memory instead of decoding that piece in turn. Pieces
// decoded in a room of their size and in one that grows, from each way
// memory runs out on a worker.
TEST(PieceQueue, APieceWhoseMemoryRanOutSaysSo) {
  struct Case {
    const char* name;
    PieceQueue::DecoderMaker makeDecoder;
  };
  const Case cases[] = {
      {"the decoder answers no memory", [] { return std::make_unique<OutOfMemoryDecoder>(false); }},
      {"an allocation in the decoder throws", [] { return std::make_unique<OutOfMemoryDecoder>(true); }},
      {"no decoder could be made", []() -> std::unique_ptr<io::Decoder> { throw std::bad_alloc(); }},
  };
  for (const Case& c : cases) {
    for (const bool growing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (growing ? ", a room that grows" : ", a room of its size"));
      PieceBuffers buffers(1 << 20, 1, kSizes);
      PieceQueue queue(c.makeDecoder, 1, buffers);
      ASSERT_TRUE(queue.startWorkers());
      std::unique_ptr<Piece> piece = zstdPiece("1 2 3\n");
      if (growing) piece->found.decodedStart = 1;
      queue.push(std::move(piece));
      EXPECT_EQ(queue.waitForHead(), PieceQueue::HeadWait::NoMemory);
    }
  }
}

}  // namespace
}  // namespace brondel
