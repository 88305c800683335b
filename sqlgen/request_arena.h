// The memory of one request: a bump arena whose blocks all go when the request does, and the
// allocator that puts a container's storage there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace sqlgen {

// Every block the arena hands out starts at an address aligned for any object.
inline constexpr size_t kArenaAlign = alignof(std::max_align_t);
constexpr size_t ArenaRoundUp(size_t n) { return (n + kArenaAlign - 1) & ~(kArenaAlign - 1); }

// Built with AddressSanitizer, the arena marks every byte it has not handed out (its unused
// room, what is given back, a red zone behind each block) as unaddressable, so that a read or
// write past a block is reported as it would be past a heap block.
#if defined(__SANITIZE_ADDRESS__)
#define SQLGEN_ARENA_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQLGEN_ARENA_POISONED 1
#endif
#endif
#ifndef SQLGEN_ARENA_POISONED
#define SQLGEN_ARENA_POISONED 0
#endif
inline constexpr bool kArenaPoisoned = SQLGEN_ARENA_POISONED != 0;
// The unaddressable bytes behind each block (none without the sanitizer).
inline constexpr size_t kArenaRedZone = kArenaPoisoned ? kArenaAlign : 0;

// Bump allocation for the objects of one request, all freed at once when it goes.
class RequestArena {
 public:
  RequestArena() noexcept = default;
  ~RequestArena();
  RequestArena(const RequestArena&) = delete;
  RequestArena& operator=(const RequestArena&) = delete;

  // n bytes aligned for any object.
  void* Allocate(size_t n);
  // Takes back the unused end [from, to) of the last block allocated, when nothing was
  // allocated after it (else the bytes stay unused until the request ends).
  void GiveBack(void* from, void* to) noexcept;
  // Bytes that can be allocated before a new block is needed.
  size_t Room() const noexcept {
    const size_t free = size_t(end_ - at_);
    return free > kArenaRedZone ? free - kArenaRedZone : 0;
  }
  // The n bytes at p, allocated from the arena, are no longer used (a container's outgrown
  // storage): they stay unused until the request ends.
#if SQLGEN_ARENA_POISONED
  static void Discard(void* p, size_t n) noexcept;
#else
  static void Discard(void*, size_t) noexcept {}
#endif

 private:
  void* AllocateInNewChunk(size_t n);

  struct Chunk {
    Chunk* next;
    size_t size;
  };
  Chunk* chunks_ = nullptr;
  char* at_ = nullptr;  // behind the red zone of the last block
  char* end_ = nullptr;
  char* last_ = nullptr;  // with the sanitizer: where the last block starts
  size_t nextChunkSize_ = 16384;
};

// Storage for a container of one request: from the request's arena, whose blocks go with the
// request (nothing is given back before), or from the heap when there is no arena. A copy made
// of a container takes the heap, so that it never borrows a request's arena unawares.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;
  using is_always_equal = std::false_type;

  ArenaAllocator() noexcept = default;
  explicit ArenaAllocator(RequestArena* arena) noexcept : arena_(arena) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.Arena()) {}

  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (arena_) return static_cast<T*>(arena_->Allocate(n * sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!arena_)
      ::operator delete(p);
    else
      RequestArena::Discard(p, n * sizeof(T));
  }
  ArenaAllocator select_on_container_copy_construction() const noexcept { return ArenaAllocator(); }

  RequestArena* Arena() const noexcept { return arena_; }
  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.Arena();
  }

 private:
  RequestArena* arena_ = nullptr;
};

}  // namespace sqlgen
