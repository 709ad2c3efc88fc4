#include "pipeline/value_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "io/input_buffer.h"
#include "io/os/thread.h"
#include "pipeline/chunker.h"
#include "stack/line_count.h"

namespace brondel::pipeline {
namespace {

class ValuePipeline {
 public:
  // The input is the carry given to run() (bytes already read), then
  // `source`. Throws std::bad_alloc when its chunks cannot be had.
  ValuePipeline(io::ReplaySource& source, const PipelineOptions& options, std::size_t carrySize)
      : source_(source),
        chunkSize_(options.chunkSize),
        workerCount_(options.threads),
        chunksBeforeThreads_(options.chunksBeforeThreads),
        kernel_(options.kernel) {
    // The carry never holds more than a chunk once the first one is cut, so
    // the workers never allocate.
    carry_.reserve(std::max(carrySize, chunkSize_));
    slots_.resize(options.slots);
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
    out_ = &out;
    if (convertFirstChunksHere() && startThreads()) waitUntilWrittenOrStopped();
    stopAndJoin();
    giveBackUnwritten();
    outcome_.giantItemAt = giantItemAt_;
    return outcome_;
  }

 private:
  enum class State { Free, Converting, Converted };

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
  bool convertFirstChunksHere() {
    while (!readerDone_ && produced_ < std::min<std::size_t>(slots_.size(), chunksBeforeThreads_)) {
      Slot& slot = slots_[produced_ % slots_.size()];
      if (!readInto(slot)) break;
      convert(slot, kernel_);
      slot.state = State::Converted;
      if (!writeChunk(slot)) return false;
    }
    return !readerDone_;
  }

  // Starts the workers; with none to be had (no memory for a thread's
  // stack, say) the sequential reader does the work, with fewer the
  // pipeline goes on with those it has.
  bool startThreads() {
    return io::os::Thread::startSeveral(threads_, workerCount_, [this] { workLoop(); });
  }

  // Fills `slot` with the next chunk: the carry, then fresh bytes, cut
  // after the last white-space byte; what follows it is the next carry.
  // The chunk is full, or shorter when the input would make the reading
  // wait and white space has come: what has arrived is converted without
  // waiting for more. Publishes the chunk unless it is empty, to be
  // converted by the thread that read it; the reading is done at the end
  // of the input, at a read error, or when a whole chunk holds no white
  // space. Whoever calls it holds readMutex_ (or is the only thread).
  bool readInto(Slot& slot) {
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
      slot.state = State::Converting;
      ++produced_;
    }
    if (ended || size == 0) {
      readerDone_ = true;
      if (!ended) giantItemAt_ = chunkAt;
      progressed_.notify_all();
    }
    return size > 0;
  }

  // Each worker reads its own chunk and converts it while its bytes are
  // still in the worker's cache, then writes what is next in order.
  void workLoop() {
    while (Slot* slot = readOwnChunk()) {
      convert(*slot, kernel_);
      finishConversion(*slot);
    }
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
    return readInto(*slot) ? slot : nullptr;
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

  // Marks the slot converted and, unless another worker is writing, writes
  // the chunks next in input order while they are converted. One writer at
  // a time keeps the order, and the worker that completes the next chunk
  // writes it: no third thread wakes for each chunk, and on two CPUs takes
  // turns with the two that convert. The first chunk that does not write
  // stops the pipeline.
  void finishConversion(Slot& slot) {
    std::unique_lock lock(mutex_);
    slot.state = State::Converted;
    if (writing_) return;
    writing_ = true;
    while (!stop_ && written_ < produced_ && slots_[written_ % slots_.size()].state == State::Converted) {
      Slot& next = slots_[written_ % slots_.size()];
      lock.unlock();
      const bool wrote = writeChunk(next);
      lock.lock();
      if (!wrote) stop_ = true;
    }
    writing_ = false;
    if (stop_ || (readerDone_ && written_ == produced_)) {
      // Workers waiting for a slot give up; the calling thread ends the run.
      freed_.notify_all();
      progressed_.notify_all();
    }
  }

  // The calling thread's part once the workers run: to wait until every
  // chunk read is written, or the pipeline stopped.
  void waitUntilWrittenOrStopped() {
    std::unique_lock lock(mutex_);
    progressed_.wait(lock, [&] { return stop_ || (readerDone_ && written_ == produced_); });
  }

  // Writes the next chunk in order, converted, when it converted whole, and
  // frees its slot; false when it did not or the write failed.
  bool writeChunk(Slot& slot) {
    if (!slot.whole || !out_->writeThrough(slot.values.get(), slot.valuesSize)) return false;
    outcome_.lineFeeds += slot.lineFeeds;
    outcome_.wroteChunks = true;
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
    progressed_.notify_all();
    if (threads_.empty()) return;
    source_.interrupt();
    for (io::os::Thread& thread : threads_) thread.join();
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
  std::size_t chunksBeforeThreads_;
  ChunkKernel kernel_;
  std::vector<Slot> slots_;
  std::vector<io::os::Thread> threads_;

  std::mutex readMutex_;                // one reader at a time: the source and the carry
  std::mutex mutex_;                    // the slots' states and the counts
  std::condition_variable freed_;       // a slot became free: the reader waits
  std::condition_variable progressed_;  // the reading ended, or the writing did: the calling thread waits
  std::size_t produced_ = 0;            // chunks read
  std::size_t written_ = 0;             // chunks written
  bool writing_ = false;                // a worker is writing chunks in order
  bool readerDone_ = false;
  std::optional<std::uint64_t> giantItemAt_;  // the reading stopped at a chunk without white space
  bool stop_ = false;
  // Written by one thread at a time: the calling thread before the workers
  // start, then the worker that holds writing_.
  io::OutputBuffer* out_ = nullptr;
  PipelineOutcome outcome_;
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
