// Large blocks kept per thread between requests. The C heap merges all its small free blocks
// whenever a large block is asked for, so a request that takes and frees a few large blocks
// also slows down every small allocation it makes. The blocks below are kept by the thread
// instead: a user takes one out for as long as it needs it (a nested user on the same thread
// finds none and makes its own) and gives it back emptied, so nothing a request wrote can be
// read by the next one; a block above kKeptBytes is freed. What a thread keeps is freed when
// the thread ends. Should the system keep nothing for a thread, every user makes its own block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/containers.h"
#include "base/strings.h"
#include "base/tagged.h"
#include "platform/thread_tally.h"

namespace adt {

// The largest block a thread keeps for later.
inline constexpr size_t kKeptBytes = 64 * 1024;
// Smaller blocks come cheaply from the heap's own caches and are not kept.
inline constexpr size_t kSpareMinBytes = 1024;

// The thread's own T, made on first use and deleted when the thread ends; null when the system
// keeps nothing more for the thread.
template <class T>
T* ThreadOwn() noexcept {
  static plat::ThreadSlot slot([](void* value) { delete static_cast<T*>(value); });
  if (auto* own = static_cast<T*>(slot.Get())) return own;
  auto* own = new (std::nothrow) T();
  if (own && !slot.Set(own)) {
    delete own;
    return nullptr;
  }
  return own;
}

namespace spare_detail {

template <class T>
struct VectorSpares {
  static constexpr int kSlots = 4;
  std::vector<T> slots[kSlots];
};

// The thread's kept lists of T; null when the system keeps nothing more for the thread.
template <class T>
VectorSpares<T>* Spares() noexcept {
  return ThreadOwn<VectorSpares<T>>();
}

}  // namespace spare_detail

// Room for n elements in v; an empty v without that room takes a kept block of the thread.
template <class T>
void ReserveFromSpare(std::vector<T>& v, size_t n) {
  if (v.capacity() >= n) return;
  if (v.empty() && n * sizeof(T) >= kSpareMinBytes) {
    if (auto* spares = spare_detail::Spares<T>())
      for (std::vector<T>& slot : spares->slots)
        if (slot.capacity() >= n) {
          v.swap(slot);  // the slot gets v's small block or none
          break;
        }
  }
  v.reserve(n);
}

// An empty v without a block takes the largest kept block of the thread, if any.
template <class T>
void TakeSpare(std::vector<T>& v) noexcept {
  if (v.capacity() != 0) return;
  auto* spares = spare_detail::Spares<T>();
  if (!spares) return;
  std::vector<T>* largest = &spares->slots[0];
  for (std::vector<T>& slot : spares->slots)
    if (slot.capacity() > largest->capacity()) largest = &slot;
  v.swap(*largest);
}

// Empties v; its block, when large, is kept by the thread in place of a smaller one.
template <class T>
void KeepSpare(std::vector<T>& v) noexcept {
  v.clear();
  const size_t bytes = v.capacity() * sizeof(T);
  if (bytes < kSpareMinBytes || bytes > kKeptBytes) return;
  auto* spares = spare_detail::Spares<T>();
  if (!spares) return;
  std::vector<T>* smallest = &spares->slots[0];
  for (std::vector<T>& slot : spares->slots)
    if (slot.capacity() < smallest->capacity()) smallest = &slot;
  if (smallest->capacity() < v.capacity()) v.swap(*smallest);  // v frees the smaller one
}

// A byte buffer of the thread for the length of one use.
class ScratchBuffer {
 public:
  ScratchBuffer() noexcept;
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  ByteBuffer& operator*() const noexcept { return *buffer_; }
  ByteBuffer* operator->() const noexcept { return buffer_; }

 private:
  ByteBuffer* buffer_;
  ByteBuffer own_;  // when none of the thread's is free
};

// Lends the thread's kept text block to an empty builder for the life of the object; the
// builder then holds no text and its block (the lent one or what replaced it) is kept again.
// A builder that already holds text is left as it is.
class LentBuilderBlock {
 public:
  explicit LentBuilderBlock(StringBuilder& target) noexcept;
  ~LentBuilderBlock();
  LentBuilderBlock(const LentBuilderBlock&) = delete;
  LentBuilderBlock& operator=(const LentBuilderBlock&) = delete;

 private:
  StringBuilder& target_;
  bool lent_;
};

// Heap blocks of the thread for one use each, from the request arena's first chunk. Take
// answers a block of at least `bytes` (its real size in `size`), Give hands it back.
void* TakeSpareBlock(size_t bytes, size_t& size);
void GiveSpareBlock(void* block, size_t size) noexcept;

// A memory reader with nothing loaded, from the ones the thread keeps; it goes back to them
// emptied (one that took a heap block for a long stream is freed instead).
struct KeepReader {
  void operator()(MemoryTaggedReader* r) const noexcept;
};
using KeptReader = std::unique_ptr<MemoryTaggedReader, KeepReader>;
KeptReader TakeReader();

}  // namespace adt
