#include "sqlgen/request_arena.h"

#include <new>

#include "base/thread_spare.h"

#if SQLGEN_ARENA_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace sqlgen {

namespace {

// Marks n bytes at p unaddressable, or addressable again; nothing without the sanitizer.
inline void Poison(const void* p, size_t n) noexcept {
#if SQLGEN_ARENA_POISONED
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

inline void Unpoison(const void* p, size_t n) noexcept {
#if SQLGEN_ARENA_POISONED
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

}  // namespace

RequestArena::~RequestArena() {
  // The largest chunk stays with the thread for its next request.
  Chunk* kept = nullptr;
  for (Chunk* c = chunks_; c; c = c->next)
    if (!kept || c->size > kept->size) kept = c;
  while (chunks_) {
    Chunk* next = chunks_->next;
    Unpoison(chunks_, chunks_->size);
    if (chunks_ == kept)
      adt::GiveSpareBlock(chunks_, chunks_->size);
    else
      ::operator delete(chunks_);
    chunks_ = next;
  }
}

void* RequestArena::Allocate(size_t n) {
  const size_t take = ArenaRoundUp(n) + kArenaRedZone;
  if (size_t(end_ - at_) >= take) {
    char* p = at_;
    at_ += take;
    if constexpr (kArenaPoisoned) {
      Unpoison(p, n);
      last_ = p;
    }
    return p;
  }
  return AllocateInNewChunk(n);
}

void RequestArena::GiveBack(void* from, void* to) noexcept {
  if (reinterpret_cast<uintptr_t>(to) + kArenaRedZone != reinterpret_cast<uintptr_t>(at_)) {
    Poison(from, size_t(static_cast<char*>(to) - static_cast<char*>(from)));  // unused from now on
    return;
  }
  // Blocks start at addresses aligned for any object (chunks are, and so are their headers).
  char* const kept = reinterpret_cast<char*>(ArenaRoundUp(reinterpret_cast<uintptr_t>(from)));
  if constexpr (kArenaPoisoned) {
    Poison(from, size_t(at_ - static_cast<char*>(from)));
    // A block given back whole leaves the red zone of the one before it; else its rest
    // becomes its red zone.
    at_ = kept == last_ ? kept : kept + kArenaRedZone;
    return;
  }
  at_ = kept;
}

#if SQLGEN_ARENA_POISONED
void RequestArena::Discard(void* p, size_t n) noexcept { Poison(p, n); }
#endif

void* RequestArena::AllocateInNewChunk(size_t n) {
  const size_t header = ArenaRoundUp(sizeof(Chunk));
  const size_t take = ArenaRoundUp(n) + kArenaRedZone;
  size_t size = nextChunkSize_;
  if (size < header + take) size = header + take;
  // The first chunk is the one the thread kept from its last request, when it is large enough.
  void* block = chunks_ ? ::operator new(size) : adt::TakeSpareBlock(size, size);
  // Later chunks grow, so that a request over many tables needs few of them.
  while (nextChunkSize_ <= size && nextChunkSize_ < (size_t(1) << 20)) nextChunkSize_ *= 2;
  auto* chunk = static_cast<Chunk*>(block);
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  char* p = reinterpret_cast<char*>(chunk) + header;
  at_ = p + take;
  end_ = reinterpret_cast<char*>(chunk) + size;
  if constexpr (kArenaPoisoned) {
    Poison(p, size_t(end_ - p));
    Unpoison(p, n);
    last_ = p;
  }
  return p;
}

}  // namespace sqlgen
