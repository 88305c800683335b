#include "sqlgen/request_arena.h"

#include <new>

#include "base/thread_spare.h"

namespace sqlgen {

RequestArena::~RequestArena() {
  // The largest chunk stays with the thread for its next request.
  Chunk* kept = nullptr;
  for (Chunk* c = chunks_; c; c = c->next)
    if (!kept || c->size > kept->size) kept = c;
  while (chunks_) {
    Chunk* next = chunks_->next;
    if (chunks_ == kept)
      adt::GiveSpareBlock(chunks_, chunks_->size);
    else
      ::operator delete(chunks_);
    chunks_ = next;
  }
}

void* RequestArena::Allocate(size_t n) {
  n = ArenaRoundUp(n);
  if (size_t(end_ - at_) >= n) {
    void* p = at_;
    at_ += n;
    return p;
  }
  return AllocateInNewChunk(n);
}

void RequestArena::GiveBack(void* from, void* to) noexcept {
  if (static_cast<char*>(to) != at_) return;
  // Blocks start at addresses aligned for any object (chunks are, and so are their headers).
  at_ = reinterpret_cast<char*>(ArenaRoundUp(reinterpret_cast<uintptr_t>(from)));
}

void* RequestArena::AllocateInNewChunk(size_t n) {
  const size_t header = ArenaRoundUp(sizeof(Chunk));
  size_t size = nextChunkSize_;
  if (size < header + n) size = header + n;
  // The first chunk is the one the thread kept from its last request, when it is large enough.
  void* block = chunks_ ? ::operator new(size) : adt::TakeSpareBlock(size, size);
  // Later chunks grow, so that a request over many tables needs few of them.
  while (nextChunkSize_ <= size && nextChunkSize_ < (size_t(1) << 20)) nextChunkSize_ *= 2;
  auto* chunk = static_cast<Chunk*>(block);
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  char* p = reinterpret_cast<char*>(chunk) + header;
  at_ = p + n;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return p;
}

}  // namespace sqlgen
