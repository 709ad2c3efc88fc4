// What a compressed input decodes to before damage or a cut is a function
// of its bytes alone: the same whatever the size of the reads that feed the
// decoder and of those that drain it, and on any number of threads.
#include "io/decode/decoding_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "compress_support.h"
#include "memory_stream.h"
#include "test_support.h"

namespace brondel {
namespace {

using io::Compression;

struct Decoded {
  std::string text;
  std::error_code error;

  bool operator==(const Decoded&) const = default;
};

struct Feeding {
  std::size_t compressedBlock;  // compressed bytes read at a time
  std::size_t capacity;         // decoded bytes asked for at a time
  unsigned threads;             // for the formats that decode on threads of their own
};

Decoded decodeAll(std::string_view input, Compression compression, const Feeding& feeding) {
  io::MemorySource raw(input);
  io::DecodingSource source(raw, compression, feeding.compressedBlock,
                            {feeding.threads, (std::uint64_t{64} << 20) * feeding.threads});
  Decoded decoded;
  std::vector<char> buffer(feeding.capacity);
  for (;;) {
    const io::ReadResult read = source.read(buffer.data(), buffer.size());
    decoded.text.append(buffer.data(), read.size);
    if (read.size > 0) continue;
    decoded.error = read.error;
    return decoded;
  }
}

// Threads that keep every CPU busy while they live, so that a decoder's own
// threads fall behind the thread that reads it, as under a conversion.
class BusyCpus {
 public:
  explicit BusyCpus(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  BusyCpus(const BusyCpus&) = delete;
  BusyCpus& operator=(const BusyCpus&) = delete;
  ~BusyCpus() {
    stop_ = true;
    for (std::thread& spinner : spinners_) spinner.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// A zstd frame of many blocks (libzstd decodes several in one call when
// their bytes are there, and a failing call gives none of them out); an xz
// stream of many blocks, which liblzma decodes on several threads; gzip and
// bzip2 as they come. Each damaged at spots spread over it, and cut there.
struct DamageFile {
  Compression compression;
  std::string what;
  std::string (*compress)(const std::string& text);
};

void PrintTo(const DamageFile& file, std::ostream* os) { *os << file.what; }

const DamageFile kDamageFiles[] = {
    {Compression::Zstd, "zstd, one frame of many blocks",
     [](const std::string& text) { return test::zstdBytes(text); }},
    {Compression::Xz, "xz of many blocks", [](const std::string& text) { return test::xzBlocksBytes(text, 16 << 10); }},
    {Compression::Gzip, "gzip", [](const std::string& text) { return test::gzipBytes(text); }},
    {Compression::Bzip2, "bzip2", [](const std::string& text) { return test::bzip2Bytes(text); }},
};

// One format a test, so that they run side by side.
class BytesBeforeDamage : public testing::TestWithParam<DamageFile> {};

TEST_P(BytesBeforeDamage, DoNotDependOnHowTheInputArrives) {
  std::string text = test::numberedHeader();
  // Counting, as seq does: it compresses well, so that one read of the
  // input holds many blocks, and many are decoding when the input ends.
  for (int i = 1; text.size() < 700'000; ++i) text += std::to_string(i) + ".000000\n";
  const DamageFile& file = GetParam();
  const std::string bytes = file.compress(text);
  const Feeding reference{std::size_t{1} << 17, std::size_t{1} << 18, 1};
  const Feeding feedings[] = {
      {777, std::size_t{1} << 18, 1},
      {std::size_t{1} << 17, 1000, 1},
      {std::size_t{1} << 20, std::size_t{1} << 20, 1},
      {std::size_t{1} << 17, std::size_t{1} << 18, 2},
      {5000, 3000, 4},
  };
  for (const auto& [how, input] : test::damagedAtSpots(bytes, 12)) {
    const Decoded expected = decodeAll(input, file.compression, reference);
    ASSERT_TRUE(expected.error) << file.what << ", " << how;
    for (const Feeding& feeding : feedings) {
      const std::string where = file.what + ", " + how + ", blocks of " + std::to_string(feeding.compressedBlock) +
                                ", reads of " + std::to_string(feeding.capacity) + ", " +
                                std::to_string(feeding.threads) + " threads";
      // Threads finish in any order: each run must give the same.
      const BusyCpus busy(feeding.threads > 1 ? std::max(2U, std::thread::hardware_concurrency()) : 0);
      for (unsigned run = 0; run < feeding.threads; ++run) {
        const Decoded actual = decodeAll(input, file.compression, feeding);
        EXPECT_EQ(actual.error, expected.error) << where;
        EXPECT_EQ(actual.text.size(), expected.text.size()) << where;
        EXPECT_TRUE(actual.text == expected.text) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DecodingSource, BytesBeforeDamage, testing::ValuesIn(kDamageFiles));

}  // namespace
}  // namespace brondel
