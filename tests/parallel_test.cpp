// The values converted by several threads give the bytes, the outcome and
// the report of the sequential reader, whatever the thread count and the
// chunk size, and wherever a stop, a read error or a write error falls.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fault_streams.h"
#include "idle_writer.h"
#include "io/file_stream.h"
#include "io/replay_source.h"
#include "pipeline/chunker.h"
#include "test_support.h"

namespace brondel {
namespace {

// 3000 values over 429 lines, with `tail` after the value at `stopAt`.
std::string stackWith(std::size_t stopAt = SIZE_MAX, const std::string& insert = "") {
  std::string ascii = test::numberedHeader();
  for (std::size_t i = 0; i < 3000; ++i) {
    if (i == stopAt) ascii += insert;
    ascii += std::to_string(i) + ".25e-1" + (i % 7 == 6 ? "\n" : "\t");
  }
  return ascii;
}

using test::expectSameOutcome;
using test::Outcome;

template <class Source, class Sink>
Outcome convertWith(Source& source, Sink& sink, const ConversionOptions& options) {
  ConversionResult result = convertStack(source, sink, Format::Double, options);
  return test::outcomeOf(sink.bytes, std::move(result));
}

std::string label(unsigned threads, std::size_t chunkSize, std::size_t at) {
  return std::to_string(threads) + " threads, chunk size " + std::to_string(chunkSize) + ", at " + std::to_string(at);
}

constexpr std::size_t kChunkSizes[] = {7, 100, 4096};

// A stop in the first, a middle and the last chunk; an end marker; a giant
// item that fills whole chunks.
TEST(ParallelTest, StopsAreTheSequentialReadersOwn) {
  const std::string inserts[] = {"NaN ", "1,5 ", "END ", std::string(5000, '7') + "e-5000 ",
                                 "x" + std::string(300, 'y') + " "};
  for (const std::string& insert : inserts) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{1500}, std::size_t{2999}}) {
      const std::string ascii = stackWith(at, insert);
      const test::Outcome expected = test::convertBytes(ascii, Format::Double);
      for (const unsigned threads : test::kThreadCounts) {
        for (const std::size_t chunkSize : kChunkSizes) {
          const test::Outcome got =
              test::convertBytes(ascii, Format::Double, test::parallelOptions(threads, chunkSize));
          const std::string where = insert.substr(0, 8) + ", " + label(threads, chunkSize, at);
          EXPECT_EQ(got.bytes, expected.bytes) << where;
          EXPECT_EQ(got.status, expected.status) << where;
          EXPECT_TRUE(got.earlyEnd == expected.earlyEnd) << where;
        }
      }
    }
  }
}

TEST(ParallelTest, ReadErrorKeepsWhatTheSequentialReaderKeeps) {
  const std::string ascii = stackWith();
  for (const std::size_t cut : {std::size_t{300}, ascii.size() / 2, ascii.size() - 3}) {
    test::FailingSource sequentialSource(ascii, cut);
    io::StringSink sequentialSink;
    const Outcome expected = convertWith(sequentialSource, sequentialSink, {});
    ASSERT_EQ(expected.status, ConversionStatus::ReadError);
    ASSERT_EQ(expected.error, io::systemError(EIO));
    for (const unsigned threads : test::kThreadCounts) {
      for (const std::size_t chunkSize : kChunkSizes) {
        test::FailingSource source(ascii, cut);
        io::StringSink sink;
        expectSameOutcome(convertWith(source, sink, test::parallelOptions(threads, chunkSize)), expected,
                          label(threads, chunkSize, cut));
      }
    }
  }
}

// The output before a write error is a prefix of the whole output; the
// error stops the run and is reported.
TEST(ParallelTest, WriteErrorStopsTheRun) {
  const std::string ascii = stackWith();
  const std::string whole = test::convertBytes(ascii, Format::Double).bytes;
  for (const std::size_t limit : {std::size_t{50}, whole.size() / 2, whole.size() - 1}) {
    for (const unsigned threads : test::kThreadCounts) {
      for (const std::size_t chunkSize : kChunkSizes) {
        io::MemorySource source(ascii);
        test::FailingSink sink(limit);
        const ConversionResult result =
            convertStack(source, sink, Format::Double, test::parallelOptions(threads, chunkSize));
        EXPECT_EQ(result.status, ConversionStatus::WriteError) << label(threads, chunkSize, limit);
        EXPECT_EQ(result.error, io::systemError(ENOSPC));
        EXPECT_EQ(whole.compare(0, sink.accepted.size(), sink.accepted), 0) << label(threads, chunkSize, limit);
      }
    }
  }
}

// Like a pipe fed in small pieces, with pauses: the chunks fill slowly and
// the workers wait for them.
TEST(ParallelTest, SlowReaderChangesNothing) {
  const std::string ascii = stackWith(2000, "NaN ");
  const test::Outcome expected = test::convertBytes(ascii, Format::Single);
  for (const unsigned threads : test::kThreadCounts) {
    test::TricklingSource source(ascii);
    io::StringSink sink;
    const ConversionResult result = convertStack(source, sink, Format::Single, test::parallelOptions(threads, 512));
    EXPECT_EQ(sink.bytes, expected.bytes) << threads;
    EXPECT_EQ(result.status, ConversionStatus::EarlyEnd);
    EXPECT_EQ(result.earlyEnd.line, expected.earlyEnd.line);
  }
}

// A chunk ends after its last white-space byte, whichever of the six it
// is; bytes with none (one item cut short, or a NUL) make no chunk.
TEST(ChunkerTest, CutsAfterTheLastWhiteSpace) {
  struct Row {
    std::string_view bytes;
    std::size_t cut;
  };
  using namespace std::string_view_literals;
  for (const Row& row : {Row{"", 0}, Row{"123", 0}, Row{"1 2", 2}, Row{"1 2 ", 4}, Row{"1\t2\n3", 4}, Row{"1\v", 2},
                         Row{"1\f", 2}, Row{"1\r", 2}, Row{" ", 1}, Row{"1\0"sv, 0}, Row{"\n1\x85", 1}}) {
    EXPECT_EQ(pipeline::cutAfterLastSpace(row.bytes.data(), row.bytes.size()), row.cut) << row.bytes;
  }
}

// Bytes given back come out again before everything else, also before
// bytes given back earlier that are still waiting; the position follows.
TEST(ReplaySourceTest, GivenBackBytesComeFirstAndInOrder) {
  io::MemorySource memory("abcdefghij");
  io::ReplaySource source(memory);
  char buffer[16];
  ASSERT_EQ(source.read(buffer, 4).size, 4U);  // abcd
  source.giveBack(buffer, buffer + 4);
  ASSERT_EQ(source.read(buffer, 2).size, 2U);  // ab, with cd still waiting
  EXPECT_EQ(source.position(), 2U);
  source.giveBack(buffer, buffer + 2);
  EXPECT_EQ(source.position(), 0U);
  std::string all;
  for (io::ReadResult read; (read = source.read(buffer, 3)).size > 0;) all.append(buffer, read.size);
  EXPECT_EQ(all, "abcdefghij");
  EXPECT_EQ(source.position(), 10U);
}

// A source that notes which threads read the input past `from`.
class ThreadNotingSource final : public io::ByteSource {
 public:
  ThreadNotingSource(std::string_view bytes, std::size_t from) : rest_(bytes), from_(from) {}
  io::ReadResult read(char* buffer, std::size_t capacity) override {
    std::lock_guard lock(mutex_);
    if (offset_ >= from_ && std::this_thread::get_id() != caller_) readersPastFrom_ += 1;
    const std::size_t n = std::min(capacity, rest_.size() - offset_);
    std::memcpy(buffer, rest_.data() + offset_, n);
    offset_ += n;
    return {n, {}};
  }
  // Reads past `from` made by threads other than the one that built this.
  int workerReadsPastFrom() {
    std::lock_guard lock(mutex_);
    return readersPastFrom_;
  }

 private:
  std::string_view rest_;
  std::size_t from_;
  std::size_t offset_ = 0;
  std::thread::id caller_ = std::this_thread::get_id();
  int readersPastFrom_ = 0;
  std::mutex mutex_;
};

// An item longer than a chunk stops the pipeline (the sequential reader
// takes it byte by byte); once it is passed, the workers take over again:
// the same bytes, and the rest read by the workers.
TEST(ParallelTest, ResumesAfterAGiantItem) {
  const std::string giant = "1" + std::string(300'000, '0') + "e-300000 ";  // the value 1
  std::string ascii = test::numberedHeader();
  for (const int values : {40'000, 200'000}) {
    for (int i = 0; i < values; ++i) ascii += std::to_string(i) + ".5" + (i % 8 == 7 ? "\n" : " ");
    if (values == 40'000) ascii += giant;
  }
  // Past what the sequential reader and the pipeline's first chunks take on
  // the calling thread.
  const std::size_t afterGiant = ascii.find(giant) + giant.size() + (std::size_t{1} << 19);
  ASSERT_LT(afterGiant + (std::size_t{1} << 19), ascii.size());
  const test::Outcome expected = test::convertBytes(ascii, Format::Double);
  ASSERT_EQ(expected.status, ConversionStatus::Complete);
  for (const unsigned threads : {2U, 3U}) {
    ConversionOptions options;
    options.threads = threads;
    options.chunkSize = 1 << 16;
    ThreadNotingSource source(ascii, afterGiant);
    io::StringSink sink;
    const ConversionResult result = convertStack(source, sink, Format::Double, options);
    EXPECT_EQ(result.status, ConversionStatus::Complete) << threads;
    EXPECT_TRUE(sink.bytes == expected.bytes) << threads;
    EXPECT_GT(source.workerReadsPastFrom(), 0) << threads << " threads: the rest was read on one core";
  }
}

// A pipe whose writer wrote everything and then idles: when the pipeline
// stops (a chunk that does not convert whole, a failed write), a worker
// waiting on the pipe is interrupted, what it read is given back, and the
// run ends with the sequential reader's outcome without the writer's end.
TEST(ParallelTest, StopsWithoutWaitingForAnIdleWriter) {
  const std::string stopped = stackWith(2500, "NaN ");
  const std::string whole = stackWith();
  const test::Outcome expected = test::convertBytes(stopped, Format::Double);
  const std::string wholeBytes = test::convertBytes(whole, Format::Double).bytes;
  for (const unsigned threads : test::kThreadCounts) {
    for (const std::size_t chunkSize : {std::size_t{100}, std::size_t{4096}}) {
      for (const bool writeFails : {false, true}) {
        test::IdleWriter writer(writeFails ? whole : stopped);
        io::FileSource source(writer.readEnd());
        test::FailingSink sink(writeFails ? wholeBytes.size() / 3 : SIZE_MAX);
        auto run = std::async(std::launch::async, [&] {
          return convertStack(source, sink, Format::Double, test::parallelOptions(threads, chunkSize));
        });
        const bool prompt = run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        writer.release();  // a program that waited for the end gets it now
        const ConversionResult result = run.get();
        const std::string where = label(threads, chunkSize, writeFails ? 0 : 2500);
        EXPECT_TRUE(prompt) << where << ": waited for the idle writer";
        if (writeFails) {
          EXPECT_EQ(result.status, ConversionStatus::WriteError) << where;
          EXPECT_EQ(wholeBytes.compare(0, sink.accepted.size(), sink.accepted), 0) << where;
        } else {
          EXPECT_EQ(result.status, ConversionStatus::EarlyEnd) << where;
          EXPECT_EQ(result.earlyEnd.line, expected.earlyEnd.line) << where;
          EXPECT_TRUE(sink.accepted == expected.bytes) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brondel
