// The read-ahead of decoded input: the source's bytes and end in order,
// and a prompt stop.
#include "pipeline/prefetch_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fault_streams.h"
#include "memory_stream.h"

namespace brondel {
namespace {

TEST(PrefetchSource, GivesTheSourceBytesAndEndInOrder) {
  std::string bytes(100'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  for (const bool readAhead : {false, true}) {
    for (const std::size_t good : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, bytes.size()}) {
      test::FailingSource source(bytes, good);
      pipeline::PrefetchSource prefetch(source, readAhead, 1000, 3);
      std::string read;
      char buffer[777];
      io::ReadResult last;
      while ((last = prefetch.read(buffer, sizeof buffer)).size > 0) read.append(buffer, last.size);
      const io::ReadResult failed{0, io::systemError(EIO)};
      EXPECT_EQ(last, failed) << good;
      EXPECT_TRUE(read == bytes.substr(0, good)) << good;
      EXPECT_EQ(prefetch.read(buffer, sizeof buffer), failed) << "the end is kept";
    }
  }
}

TEST(PrefetchSource, StopsReadingWhenLeftEarly) {
  const std::string bytes(1 << 20, '7');
  io::MemorySource source(bytes);
  const auto start = std::chrono::steady_clock::now();
  {
    pipeline::PrefetchSource prefetch(source, true, 64, 2);
    char buffer[10];
    ASSERT_EQ(prefetch.read(buffer, sizeof buffer).size, 10U);
  }  // the thread waits on a full ring: it must see the reader go
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace brondel
