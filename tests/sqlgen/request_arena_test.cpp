// The request arena: blocks aligned and apart, the unused end of the last block taken back, and,
// built with the address sanitizer, every byte not handed out marked unaddressable.
#include "sqlgen/request_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if SQLGEN_ARENA_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace sqlgen {
namespace {

// Whether the byte at p may be used: always without the sanitizer.
bool Addressable(const void* p) {
#if SQLGEN_ARENA_POISONED
  return !__asan_address_is_poisoned(p);
#else
  (void)p;
  return true;
#endif
}

// Blocks of every size around the alignment, in one chunk and across chunks: each is aligned,
// lies apart from the others, can be written whole, and (with the sanitizer) has no usable byte
// right behind it.
TEST(RequestArenaTest, BlocksAreAlignedApartAndFencedBehind) {
  RequestArena arena;
  std::vector<std::pair<char*, size_t>> blocks;
  for (int round = 0; round < 40; ++round) {
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(16), size_t(17), size_t(31),
                     size_t(32), size_t(100), size_t(5000)}) {
      auto* p = static_cast<char*>(arena.Allocate(n));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % kArenaAlign, 0u) << n;
      std::memset(p, 0x5A, n);
      for (size_t i = 0; i < n; ++i) ASSERT_TRUE(Addressable(p + i)) << n << " " << i;
      if (kArenaPoisoned) {
        EXPECT_FALSE(Addressable(p + n)) << n;
      }
      blocks.emplace_back(p, n);
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, n] = blocks[i];
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], 0x5A);
    if (i + 1 < blocks.size() && blocks[i + 1].first > p) {
      EXPECT_GE(blocks[i + 1].first, p + n + kArenaRedZone);
    }
  }
}

// The unused end of the last block comes back to the arena: the next block starts right behind
// what was kept (and its red zone), a block given back whole leaves the one before it as the
// last; the end of a block that is not the last stays unused. What comes back cannot be used.
TEST(RequestArenaTest, GivenBackRoomIsReusedOnlyAtTheEnd) {
  RequestArena arena;
  auto* a = static_cast<char*>(arena.Allocate(64));
  auto* b = static_cast<char*>(arena.Allocate(256));
  arena.GiveBack(b + 40, b + 256);
  if (kArenaPoisoned) {
    EXPECT_TRUE(Addressable(b + 39));
    EXPECT_FALSE(Addressable(b + 40));
    EXPECT_FALSE(Addressable(b + 255));
  }
  auto* c = static_cast<char*>(arena.Allocate(16));
  EXPECT_EQ(c, b + 48 + kArenaRedZone);
  // b is no longer the last block: its end stays where it is.
  arena.GiveBack(b + 16, b + 40);
  if (kArenaPoisoned) {
    EXPECT_FALSE(Addressable(b + 16));
  }
  EXPECT_EQ(arena.Allocate(1), c + 16 + kArenaRedZone);

  // A block given back whole, then the unused end of the one before it.
  RequestArena second;
  auto* x = static_cast<char*>(second.Allocate(96));
  auto* y = static_cast<char*>(second.Allocate(64));
  EXPECT_EQ(y, x + 96 + kArenaRedZone);
  second.GiveBack(y, y + 64);
  second.GiveBack(x + 32, x + 96);
  EXPECT_EQ(second.Allocate(8), x + 32 + kArenaRedZone);
  if (kArenaPoisoned) {
    EXPECT_FALSE(Addressable(x + 32));
  }
  (void)a;
}

// Room counts what one block can take without a new chunk.
TEST(RequestArenaTest, RoomIsWhatTheNextBlockCanTake) {
  RequestArena arena;
  arena.Allocate(16);
  const size_t room = arena.Room();
  ASSERT_GT(room, 64u);
  auto* p = static_cast<char*>(arena.Allocate(room - 32));
  EXPECT_EQ(arena.Room(), 0u + (kArenaPoisoned ? 16u : 32u));
  auto* q = static_cast<char*>(arena.Allocate(arena.Room()));
  EXPECT_EQ(q, p + (room - 32) + kArenaRedZone);  // still in the same chunk
  EXPECT_EQ(arena.Room(), 0u);
}

// Storage a container outgrew in the arena cannot be used any more.
TEST(RequestArenaTest, OutgrownContainerStorageIsMarkedUnused) {
  RequestArena arena;
  std::vector<int32_t, ArenaAllocator<int32_t>> v{ArenaAllocator<int32_t>(&arena)};
  v.push_back(1);
  const int32_t* first = v.data();
  for (int32_t i = 2; i <= 100; ++i) v.push_back(i);
  ASSERT_NE(v.data(), first);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(v[size_t(i)], i + 1);
  if (kArenaPoisoned) {
    EXPECT_FALSE(Addressable(first));
  }
}

}  // namespace
}  // namespace sqlgen
