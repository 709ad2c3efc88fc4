#include "pipeline/value_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "io/input_buffer.h"
#include "pipeline/chunker.h"
#include "stack/line_count.h"

namespace brondel::pipeline {
namespace {

class ValuePipeline {
 public:
  // The input is the carry given to run() (bytes already read), then
  // `source`. Throws std::bad_alloc when its chunks cannot be had.
  ValuePipeline(io::ReplaySource& source, const PipelineOptions& options, std::size_t carrySize)
      : source_(source), chunkSize_(options.chunkSize), workerCount_(options.threads), kernel_(options.kernel) {
    // The carry never holds more than a chunk once the first one is cut, so
    // the workers never allocate.
    carry_.reserve(std::max(carrySize, chunkSize_));
    slots_.resize(2 * static_cast<std::size_t>(options.threads) + 2);
    for (Slot& slot : slots_) {
      // A chunk, the NUL that stops the scans, and the slack they may load
      // past it (zero, never written).
      slot.bytes = std::make_unique<char[]>(chunkSize_ + 1 + io::kTextSlack);
      slot.valuesCapacity = (chunkSize_ / 2 + 1) * options.valueWidth;  // a value takes a byte and a space
      // Left unset: every value is written before it is read.
      slot.values = std::make_unique_for_overwrite<char[]>(slot.valuesCapacity);
    }
  }

  ValuePipeline(const ValuePipeline&) = delete;
  ValuePipeline& operator=(const ValuePipeline&) = delete;
  ~ValuePipeline() { stopAndJoin(); }

  PipelineOutcome run(std::vector<char> carry, io::OutputBuffer& out) {
    carry_.assign(carry.begin(), carry.end());
    PipelineOutcome outcome;
    if (convertFirstChunksHere(out, outcome) && startThreads()) writeInOrder(out, outcome);
    stopAndJoin();
    giveBackUnwritten();
    outcome.giantItemAt = giantItemAt_;
    return outcome;
  }

 private:
  static constexpr std::size_t kChunksBeforeThreads = 4;

  enum class State { Free, Filled, Converting, Converted };

  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;  // the chunk: bytes [0, size), ending in white space
    std::unique_ptr<char[]> values;
    std::size_t valuesCapacity = 0;
    std::size_t valuesSize = 0;
    std::uint64_t lineFeeds = 0;
    bool whole = false;  // every item of the chunk converted
    State state = State::Free;
  };

  // A short input never starts a thread: the first chunks are converted
  // and written here, one by one, so that a stop among them is answered
  // as soon as its chunk has arrived. True when more input follows them.
  bool convertFirstChunksHere(io::OutputBuffer& out, PipelineOutcome& outcome) {
    while (!readerDone_ && produced_ < std::min<std::size_t>(slots_.size(), kChunksBeforeThreads)) {
      Slot& slot = slots_[produced_ % slots_.size()];
      if (!readInto(slot, true)) break;
      convert(slot, kernel_);
      slot.state = State::Converted;
      if (!writeChunk(slot, out, outcome)) return false;
    }
    return !readerDone_;
  }

  // Starts the workers; with none to be had (no memory for a thread's
  // stack, say) the sequential reader does the work, with fewer the
  // pipeline goes on with those it has.
  bool startThreads() {
    try {
      for (unsigned i = 0; i < workerCount_; ++i) threads_.emplace_back([this] { workLoop(); });
    } catch (const std::exception&) {
      return !threads_.empty();
    }
    return true;
  }

  // Fills `slot` with the next chunk: the carry, then fresh bytes, cut
  // after the last white-space byte; what follows it is the next carry.
  // The chunk is full, or shorter when the input would make the reading
  // wait and white space has come: what has arrived is converted without
  // waiting for more. Publishes the chunk unless it is empty, taken by the
  // reader itself when `claim` is set; the reading is done at the end of
  // the input, at a read error, or when a whole chunk holds no white
  // space. Whoever calls it holds readMutex_ (or is the only thread).
  bool readInto(Slot& slot, bool claim) {
    char* const bytes = slot.bytes.get();
    const std::uint64_t chunkAt = source_.position() - carry_.size();  // the carry was given out already
    std::size_t fill = std::min(carry_.size(), chunkSize_);
    std::memcpy(bytes, carry_.data(), fill);
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fill));
    bool ended = false;
    bool cuttable = cutAfterLastSpace(bytes, fill) > 0;
    while (carry_.empty() && fill < chunkSize_ && !(cuttable && source_.mayWait())) {
      const io::ReadResult read = source_.read(bytes + fill, chunkSize_ - fill);
      if (read.size == 0) {
        // The replay source remembers an end or an error for the sequential
        // reader; after an interruption that reader reads on.
        ended = true;
        break;
      }
      cuttable = cuttable || cutAfterLastSpace(bytes + fill, read.size) > 0;
      fill += read.size;
    }
    const std::size_t size = cutAfterLastSpace(bytes, fill);
    carry_.insert(carry_.begin(), bytes + size, bytes + fill);
    std::lock_guard lock(mutex_);
    if (size > 0) {
      bytes[size] = '\0';
      slot.size = size;
      slot.state = claim ? State::Converting : State::Filled;
      if (claim) ++claimed_;
      ++produced_;
    }
    if (ended || size == 0) {
      readerDone_ = true;
      if (!ended) giantItemAt_ = chunkAt;
      converted_.notify_all();
    }
    return size > 0;
  }

  // Each worker reads its own chunk and converts it while its bytes are
  // still in the worker's cache; chunks read before the threads started
  // go first.
  void workLoop() {
    for (;;) {
      Slot* slot = claimChunkReadEarlier();
      if (slot == nullptr) slot = readOwnChunk();
      if (slot == nullptr) return;
      convert(*slot, kernel_);
      std::lock_guard lock(mutex_);
      slot->state = State::Converted;
      converted_.notify_all();
    }
  }

  Slot* claimChunkReadEarlier() {
    std::lock_guard lock(mutex_);
    if (stop_ || claimed_ == produced_) return nullptr;
    Slot& slot = slots_[claimed_++ % slots_.size()];
    slot.state = State::Converting;
    return &slot;
  }

  Slot* readOwnChunk() {
    std::lock_guard readLock(readMutex_);
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (readerDone_ || stop_) return nullptr;
      slot = &slots_[produced_ % slots_.size()];
      freed_.wait(lock, [&] { return stop_ || slot->state == State::Free; });
      if (stop_) return nullptr;
    }
    return readInto(*slot, true) ? slot : nullptr;
  }

  static void convert(Slot& slot, ChunkKernel kernel) {
    const char* const begin = slot.bytes.get();
    const char* const end = begin + slot.size;
    char* const values = slot.values.get();
    const ChunkProgress progress = kernel(begin, end, values, values + slot.valuesCapacity);
    slot.whole = progress.stop == ChunkStop::End && progress.in == end;
    slot.valuesSize = static_cast<std::size_t>(progress.out - values);
    slot.lineFeeds = countLineFeeds(begin, end);
  }

  // Writes the chunks' values in input order while they converted whole.
  void writeInOrder(io::OutputBuffer& out, PipelineOutcome& outcome) {
    for (;;) {
      std::unique_lock lock(mutex_);
      Slot& slot = slots_[written_ % slots_.size()];
      converted_.wait(lock, [&] {
        return (written_ < produced_ && slot.state == State::Converted) || (readerDone_ && written_ == produced_);
      });
      if (written_ == produced_) return;
      lock.unlock();
      if (!writeChunk(slot, out, outcome)) return;
    }
  }

  // Writes the next chunk in order, converted, when it converted whole, and
  // frees its slot; false when it did not or the write failed.
  bool writeChunk(Slot& slot, io::OutputBuffer& out, PipelineOutcome& outcome) {
    if (!slot.whole || !out.writeThrough(slot.values.get(), slot.valuesSize)) return false;
    outcome.lineFeeds += slot.lineFeeds;
    outcome.wroteChunks = true;
    {
      std::lock_guard lock(mutex_);
      slot.state = State::Free;
      ++written_;
    }
    freed_.notify_one();
    return true;
  }

  // A worker waiting for input that will not be written (the output
  // failed, or a chunk did not convert whole) is interrupted: what it read
  // so far is given back with the rest, and the input reads on from there.
  void stopAndJoin() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    freed_.notify_all();
    converted_.notify_all();
    if (threads_.empty()) return;
    source_.interrupt();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    source_.clearInterrupt();
  }

  // Every chunk read but not written, in order, then the carry: as one
  // piece, which the source gives out before anything else.
  void giveBackUnwritten() {
    std::vector<char> unwritten;
    for (std::size_t seq = written_; seq < produced_; ++seq) {
      const Slot& slot = slots_[seq % slots_.size()];
      unwritten.insert(unwritten.end(), slot.bytes.get(), slot.bytes.get() + slot.size);
    }
    written_ = produced_;
    unwritten.insert(unwritten.end(), carry_.begin(), carry_.end());
    carry_.clear();
    source_.giveBack(unwritten.data(), unwritten.data() + unwritten.size());
  }

  io::ReplaySource& source_;
  std::vector<char> carry_;  // read, not yet in a chunk (under readMutex_)
  std::size_t chunkSize_;
  unsigned workerCount_;
  ChunkKernel kernel_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;

  std::mutex readMutex_;               // one reader at a time: the source and the carry
  std::mutex mutex_;                   // the slots' states and the counts
  std::condition_variable freed_;      // a slot became free: the reader waits
  std::condition_variable converted_;  // a chunk was converted: the writer waits
  std::size_t produced_ = 0;           // chunks read
  std::size_t claimed_ = 0;            // chunks taken by a worker
  std::size_t written_ = 0;            // chunks written
  bool readerDone_ = false;
  std::optional<std::uint64_t> giantItemAt_;  // the reading stopped at a chunk without white space
  bool stop_ = false;
};

}  // namespace

PipelineOutcome convertInParallel(io::ReplaySource& source, std::vector<char> carry, io::OutputBuffer& out,
                                  const PipelineOptions& options) {
  // Where memory for every worker's chunks cannot be had, fewer workers
  // will do; where not even two can have theirs, the caller's reader goes
  // on alone.
  for (PipelineOptions fewer = options; fewer.threads >= 2; fewer.threads /= 2) {
    std::unique_ptr<ValuePipeline> pipeline;
    try {
      pipeline = std::make_unique<ValuePipeline>(source, fewer, carry.size());
    } catch (const std::bad_alloc&) {
      continue;
    }
    return pipeline->run(std::move(carry), out);
  }
  source.giveBack(std::move(carry));
  return {};
}

}  // namespace brondel::pipeline
