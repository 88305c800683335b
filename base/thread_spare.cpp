#include "base/thread_spare.h"

#include <utility>

namespace adt {

namespace {

// What one thread keeps between its requests.
struct ThreadSpares {
  // Byte buffers, each lent to one user at a time.
  static constexpr int kBuffers = 4;
  ByteBuffer buffers[kBuffers];
  bool lent[kBuffers] = {};
  // One heap block.
  void* block = nullptr;
  size_t blockSize = 0;
  // Text blocks.
  StringBuilder builders[2];
  // Memory readers with nothing loaded: they hold 4 KB each and a request takes dozens.
  static constexpr int kReaders = 16;
  MemoryTaggedReader* readers[kReaders] = {};
  int readerCount = 0;

  ThreadSpares() noexcept = default;
  ThreadSpares(const ThreadSpares&) = delete;
  ThreadSpares& operator=(const ThreadSpares&) = delete;
  ~ThreadSpares() {
    ::operator delete(block);
    while (readerCount > 0) delete readers[--readerCount];
  }
};

// The thread's spares; null when the system keeps nothing more for it.
ThreadSpares* Spares() noexcept { return ThreadOwn<ThreadSpares>(); }

}  // namespace

ScratchBuffer::ScratchBuffer() noexcept : buffer_(&own_) {
  ThreadSpares* spares = Spares();
  if (!spares) return;
  for (int i = 0; i < ThreadSpares::kBuffers; ++i)
    if (!spares->lent[i]) {
      spares->lent[i] = true;
      buffer_ = &spares->buffers[i];
      break;
    }
}

ScratchBuffer::~ScratchBuffer() {
  if (buffer_ == &own_) return;
  ThreadSpares& spares = *Spares();  // the one that lent the buffer
  if (buffer_->Capacity() > kKeptBytes) {
    buffer_->~ByteBuffer();
    new (buffer_) ByteBuffer();
  } else {
    buffer_->SetSize(0);
  }
  spares.lent[buffer_ - spares.buffers] = false;
}

LentBuilderBlock::LentBuilderBlock(StringBuilder& target) noexcept : target_(target), lent_(false) {
  if (target.Length() != 0) return;  // a builder with text is left alone
  ThreadSpares* spares = Spares();
  if (!spares) return;
  StringBuilder* largest = &spares->builders[0];
  for (StringBuilder& kept : spares->builders)
    if (kept.Capacity() > largest->Capacity()) largest = &kept;
  target.Swap(*largest);  // a nested user finds the other one, or none
  lent_ = true;
}

LentBuilderBlock::~LentBuilderBlock() {
  if (!lent_ || target_.IsShared() || target_.Capacity() > int64_t(kKeptBytes)) return;
  // The builder's block takes the place of a smaller kept one, which goes with the builder.
  ThreadSpares& spares = *Spares();  // the one that lent the block
  StringBuilder* smallest = &spares.builders[0];
  for (StringBuilder& kept : spares.builders)
    if (kept.Capacity() < smallest->Capacity()) smallest = &kept;
  if (smallest->Capacity() >= target_.Capacity()) return;
  target_.Clear();
  target_.Swap(*smallest);
  target_.Clear();
}

void* TakeSpareBlock(size_t bytes, size_t& size) {
  ThreadSpares* spares = Spares();
  if (spares && spares->block && spares->blockSize >= bytes) {
    size = spares->blockSize;
    spares->blockSize = 0;
    return std::exchange(spares->block, nullptr);
  }
  size = bytes;
  return ::operator new(bytes);
}

void GiveSpareBlock(void* block, size_t size) noexcept {
  ThreadSpares* spares = Spares();
  if (spares && size <= kKeptBytes && size > spares->blockSize) {
    std::swap(block, spares->block);
    std::swap(size, spares->blockSize);
  }
  ::operator delete(block);
}

void KeepReader::operator()(MemoryTaggedReader* r) const noexcept {
  ThreadSpares* spares = Spares();
  // One that took a heap block for a long stream is not kept with it.
  if (!spares || r->HeapCapacity() != 0 || spares->readerCount == ThreadSpares::kReaders) {
    delete r;
    return;
  }
  r->Clear();
  spares->readers[spares->readerCount++] = r;
}

KeptReader TakeReader() {
  ThreadSpares* spares = Spares();
  if (spares && spares->readerCount > 0) return KeptReader(spares->readers[--spares->readerCount]);
  return KeptReader(new MemoryTaggedReader());
}

}  // namespace adt
