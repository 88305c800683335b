/*
 * Pins down the growth, sharing and ownership rules of the containers by filling each one and
 * comparing counts, capacities and block pointers with worked numbers. Vector and Array are told
 * the element size or type on each call, and the tests hand a Vector block back with Free, while
 * StringList and HashList let go of their elements in their destructors. Reference counts show who
 * shares a string, and a counter raised by the destructor of Item shows when HashList deletes.
 * Pattern supplies recognisable bytes for the buffer tests, and ExpectWellFormed walks the hash
 * chains after growth.
 */
#include "base/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/cp1251_literal.h"

namespace adt {
namespace {

// ---------------------------------------------------------------------------------------------
// Vector and StringList

TEST(Vector, GrowthRule) {
  Vector v;
  // A request that does not fit takes count + count / 2 + 8 slots or the request itself, whichever
  // is larger. From an empty vector that is 0 + 0 + 8 = 8.
  v.SetCount(1, sizeof(int32_t));
  EXPECT_EQ(v.capacity, 8u);
  EXPECT_EQ(v.count, 1u);
  for (int32_t i = 0; i < 8; ++i) {
    v.SetCount(uint64_t(i) + 1, sizeof(int32_t));
    // SetCount comes before At, since the slot has to be inside the count before it is written.
    // The multiples of 7 are read back after the growth to 20 to show that the contents moved
    // along.
    v.At<int32_t>(uint64_t(i)) = i * 7;
  }
  EXPECT_EQ(v.capacity, 8u);
  v.SetCount(9, sizeof(int32_t));  // 8 + 4 + 8
  EXPECT_EQ(v.capacity, 20u);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(v.At<int32_t>(uint64_t(i)), i * 7);
  v.Free();
  EXPECT_EQ(v.items, nullptr);
  EXPECT_EQ(v.capacity, 0u);
  EXPECT_EQ(v.count, 0u);

  // The vector is usable again after Free. From count 0 the rule offers only 8 slots, so the
  // request of 100 is taken as it is.
  v.SetCount(100, sizeof(int64_t));
  EXPECT_EQ(v.capacity, 100u);
  // Growth is reckoned from the count, not the capacity: 10 + 5 + 8 is below the request.
  v.SetCount(10, sizeof(int64_t));
  EXPECT_EQ(v.capacity, 100u);
  v.SetCount(101, sizeof(int64_t));
  EXPECT_EQ(v.capacity, 101u);
  v.Free();
}

TEST(Vector, PushKeepsEveryElement) {
  Vector v;
  // The squares all differ, so an element lost or misplaced in one of the many growths shows at
  // its own index.
  for (uint64_t i = 0; i < 1000; ++i) v.Push<uint64_t>(i * i);
  ASSERT_EQ(v.count, 1000u);
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(v.At<uint64_t>(i), i * i);
  v.Free();
}

TEST(StringList, SharesItsStringsAndReleasesThem) {
  String a("альфа"_w1251), b("beta");
  {
    StringList list;
    for (int i = 0; i < 50; ++i) list.Add(i % 2 ? b : a);  // grows several times
    EXPECT_EQ(list.Count(), 50u);
    // Half of the 50 entries share the block of a, and the local variable makes 26. Moving the
    // entries during growth must leave these counts as they are.
    EXPECT_EQ(a.RefCount(), 26);
    EXPECT_EQ(b.RefCount(), 26);
    // The text pointers are compared, not the characters: the list holds the same block as the
    // caller, with no copy of the text.
    EXPECT_EQ(list[48].Text(), a.Text());
    EXPECT_EQ(list[49].Text(), b.Text());
    {
      StringList copy(list);
      // The copy holds 25 more references, 26 + 25 = 51.
      EXPECT_EQ(a.RefCount(), 51);
      StringList assigned;
      // Gives the target an element of its own, which the assignment has to release. The count
      // goes 51, 52 with this Add, then 52 - 1 + 25 = 76.
      assigned.Add(a);
      assigned = list;
      EXPECT_EQ(assigned.Count(), 50u);
      EXPECT_EQ(a.RefCount(), 76);
    }
    EXPECT_EQ(a.RefCount(), 26);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(a.RefCount(), 1);
    // Leaves one entry in the list so that its destructor, and not only Clear, is seen to give a
    // reference back: b goes from 2 to 1 at the closing brace.
    list.Add(b);
  }
  EXPECT_EQ(a.RefCount(), 1);
  EXPECT_EQ(b.RefCount(), 1);
}

// An element of the container itself, appended just when the block must grow (the growth
// frees the block the argument lies in).
TEST(Containers, AppendingAnOwnElementAcrossGrowth) {
  Vector v;
  for (uint64_t i = 0; i < 8; ++i) v.Push<uint64_t>(0x1111111111111111u * (i + 1));
  ASSERT_EQ(v.capacity, 8u);
  // The block of 8 is full, so this push grows it while its argument names slot 0 of the old
  // block. The value must be taken before that block goes, or slot 8 would be filled from freed
  // memory.
  v.Push(v.At<uint64_t>(0));
  EXPECT_EQ(v.At<uint64_t>(8), 0x1111111111111111u);
  v.Free();

  Array a;
  for (int32_t i = 0; i < 8; ++i) a.Push<int64_t>(0x2222222222222222 + i);
  ASSERT_EQ(a.capacity, 8);
  // Array has the same hazard in its own Push, so it is checked separately, with the capacity of 8
  // again used up exactly.
  a.Push(a.At<int64_t>(0));
  EXPECT_EQ(a.At<int64_t>(8), 0x2222222222222222);

  String first("первый"_w1251);
  StringList list;
  list.Add(first);
  for (int i = 1; i < 8; ++i) list.Add("x");
  list.Add(list[0]);
  EXPECT_EQ(list[8].Text(), first.Text());
  // The local variable, entry 0 and entry 8 make three references. A lower count would mean that
  // the appended entry does not hold its own.
  EXPECT_EQ(first.RefCount(), 3);
}

// ---------------------------------------------------------------------------------------------
// Array

TEST(Array, GrowthRule) {
  Array a;
  a.SetCount(1, sizeof(int32_t));
  EXPECT_EQ(a.capacity, 8);
  // SetCount already made slot 0, so these eight values land in slots 1 to 8 and the last one
  // forces the growth.
  for (int32_t i = 0; i < 8; ++i) a.Push<int32_t>(i);  // count 9 now
  EXPECT_EQ(a.capacity, 24);  // 2 * 8 + 8
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(a.At<int32_t>(i + 1), i);
  // The doubling rule gives at most 2 * 24 + 8 = 56 here, so the request of 100 wins.
  a.SetCount(100, sizeof(int32_t));
  EXPECT_EQ(a.capacity, 100);
  // Going down to zero elements keeps the block for reuse, so the capacity stays at 100.
  a.SetCount(0, sizeof(int32_t));
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 100);
}

TEST(Array, SetCountDiscard) {
  Array a;
  for (int32_t i = 0; i < 8; ++i) a.Push<int32_t>(100 + i);
  ASSERT_EQ(a.capacity, 8);
  // Remembered to tell a kept block from a new one of the same capacity.
  void* block = a.items;
  // Shrinking keeps block and contents.
  a.SetCountDiscard(3, sizeof(int32_t));
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.capacity, 8);
  EXPECT_EQ(a.items, block);
  EXPECT_EQ(a.At<int32_t>(2), 102);
  // Growing takes a fresh block of exactly the count (the contents are not carried over).
  a.SetCountDiscard(9, sizeof(int32_t));
  EXPECT_EQ(a.count, 9);
  EXPECT_EQ(a.capacity, 9);
}

TEST(Array, Assign) {
  Array source;
  for (int32_t i = 0; i < 5; ++i) source.Push<int64_t>(i * 11);
  Array target;
  target.Assign(source, sizeof(int64_t));
  EXPECT_EQ(target.count, 5);
  EXPECT_EQ(target.capacity, 5);  // exactly the source count
  // The elements are copied into a block of the target's own; sharing the block would let a write
  // through one array change the other.
  EXPECT_NE(target.items, source.items);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(target.At<int64_t>(i), i * 11);

  Array roomy;
  // A target with room for the source keeps its block and capacity, and only the count drops, from
  // 20 to 5.
  roomy.SetCount(20, sizeof(int64_t));
  void* block = roomy.items;
  roomy.Assign(source, sizeof(int64_t));
  EXPECT_EQ(roomy.items, block);
  EXPECT_EQ(roomy.capacity, 20);
  EXPECT_EQ(roomy.count, 5);
  EXPECT_EQ(roomy.At<int64_t>(4), 44);

  Array empty;
  roomy.Assign(empty, sizeof(int64_t));
  EXPECT_EQ(roomy.count, 0);
}

// ---------------------------------------------------------------------------------------------
// ByteBuffer and LocalBuffer

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The cast wraps at 256, and because 13 is odd the bytes repeat only after 256 steps.
  // Pattern(60, 1) starts 1, 14, 27, so a shifted copy does not compare equal.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
  return v;
}

TEST(ByteBuffer, AppendMovesOffLentStorage) {
  uint8_t lent[64];
  std::memset(lent, 0xEE, sizeof lent);
  ByteBuffer buffer(lent, sizeof lent);
  const auto first = Pattern(60, 1);
  buffer.Append(first.data(), first.size());
  EXPECT_EQ(buffer.Data(), lent);  // still fits the lent bytes
  EXPECT_FALSE(buffer.Owned());
  // Taken after the first append, so it covers the 60 written bytes and the 4 filler bytes. The
  // next append needs 70 bytes and must move away without first topping up those last 4.
  uint8_t before[64];
  std::memcpy(before, lent, sizeof lent);

  const auto more = Pattern(10, 99);
  buffer.Append(more.data(), more.size());
  EXPECT_EQ(buffer.Capacity(), 384u);  // 2 * 64 + 256
  EXPECT_EQ(buffer.Size(), 70u);
  EXPECT_TRUE(buffer.Owned());
  EXPECT_NE(buffer.Data(), lent);
  EXPECT_EQ(std::memcmp(buffer.Data(), first.data(), 60), 0);
  EXPECT_EQ(std::memcmp(buffer.Data() + 60, more.data(), 10), 0);
  EXPECT_EQ(std::memcmp(lent, before, sizeof lent), 0);  // the lender's storage is untouched

  // Owned growth: max(2 * 384 + 256, needed).
  const auto big = Pattern(400, 7);
  // 70 + 400 = 470 exceeds 384, and the doubling gives 2 * 384 + 256 = 1024. The next need, 470 +
  // 3000 = 3470, is larger than 2 * 1024 + 256 = 2304 and is taken exactly.
  buffer.Append(big.data(), big.size());
  EXPECT_EQ(buffer.Capacity(), 1024u);
  const auto huge = Pattern(3000, 3);
  buffer.Append(huge.data(), huge.size());
  EXPECT_EQ(buffer.Capacity(), 3470u);  // the need beats the doubling
  EXPECT_EQ(std::memcmp(buffer.Data() + 70, big.data(), 400), 0);
  EXPECT_EQ(std::memcmp(buffer.Data() + 470, huge.data(), 3000), 0);
}

TEST(ByteBuffer, AppendOfNothingNeverAllocates) {
  ByteBuffer empty;
  empty.Append("x", 0);
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Capacity(), 0u);
  EXPECT_FALSE(empty.Owned());
  uint8_t lent[4];
  ByteBuffer full(lent, sizeof lent);
  full.Append("abcd", 4);
  // The four lent bytes are used up, yet a length of 0 still fits and must not push the buffer
  // onto a block of its own.
  full.Append("x", 0);
  EXPECT_EQ(full.Data(), lent);
  EXPECT_FALSE(full.Owned());
  // A fresh buffer's first append takes max(256, n).
  empty.Append("abc", 3);
  EXPECT_EQ(empty.Capacity(), 256u);
  EXPECT_TRUE(empty.Owned());
}

TEST(ByteBuffer, AssignAndReserve) {
  uint8_t lent[16];
  ByteBuffer buffer(lent, sizeof lent);
  buffer.Assign("0123456789", 10);
  EXPECT_EQ(buffer.Data(), lent);
  EXPECT_EQ(buffer.Size(), 10u);
  const auto text = Pattern(40, 5);
  // Assign replaces the contents and so allocates just the 40 bytes, without the spare room that
  // Append adds.
  buffer.Assign(text.data(), text.size());  // exactly the need, off the lent storage
  EXPECT_TRUE(buffer.Owned());
  EXPECT_EQ(buffer.Capacity(), 40u);
  EXPECT_EQ(std::memcmp(buffer.Data(), text.data(), 40), 0);
  buffer.Assign("ab", 2);
  EXPECT_EQ(buffer.Capacity(), 40u);
  EXPECT_EQ(buffer.Size(), 2u);

  ByteBuffer lentOnly(lent, sizeof lent);
  lentOnly.Assign("hello", 5);
  // Reserve keeps the bytes already stored when it leaves the lent storage, and the pointer it
  // returns is the one to use from then on.
  uint8_t* data = lentOnly.Reserve(100);
  EXPECT_EQ(lentOnly.Capacity(), 100u);
  EXPECT_TRUE(lentOnly.Owned());
  EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
}

TEST(ByteBuffer, AssignWide) {
  uint8_t lent[8];
  ByteBuffer buffer(lent, sizeof lent);
  // Sizes are in bytes: (3 + 1) * 2 = 8 fills the lent storage exactly. One more letter makes 10
  // and forces an owned block.
  buffer.AssignWide(u"абв");
  EXPECT_EQ(buffer.Size(), 8u);  // three units and the 0 unit
  EXPECT_EQ(buffer.Data(), lent);
  EXPECT_EQ(std::memcmp(buffer.Data(), u"абв", 8), 0);
  buffer.AssignWide(u"абвг");
  EXPECT_EQ(buffer.Size(), 10u);
  EXPECT_TRUE(buffer.Owned());
  EXPECT_EQ(std::memcmp(buffer.Data(), u"абвг", 10), 0);
  // A null text counts as an empty one, which leaves just the two bytes of the 0 unit.
  buffer.AssignWide(nullptr);
  EXPECT_EQ(buffer.Size(), 2u);
  EXPECT_EQ(buffer.Data()[0] | buffer.Data()[1], 0);
}

TEST(LocalBuffer, StaysInsideUpTo1024Bytes) {
  LocalBuffer buffer;
  const uint8_t* inside = buffer.Data();
  EXPECT_EQ(buffer.Capacity(), 1024u);
  EXPECT_FALSE(buffer.Owned());
  // The starting storage lies within the object itself, between its address and its end, so a
  // small buffer needs no heap block.
  EXPECT_GE(reinterpret_cast<const char*>(inside), reinterpret_cast<const char*>(&buffer));
  EXPECT_LT(reinterpret_cast<const char*>(inside), reinterpret_cast<const char*>(&buffer) + sizeof buffer);
  const auto bytes = Pattern(1025, 9);
  buffer.Append(bytes.data(), 1024);
  EXPECT_EQ(buffer.Data(), inside);
  // Byte 1025 is the first that does not fit. The buffer then follows the ByteBuffer rule, 2 *
  // 1024 + 256 = 2304.
  buffer.Append(bytes.data() + 1024, 1);
  EXPECT_TRUE(buffer.Owned());
  EXPECT_NE(buffer.Data(), inside);
  EXPECT_EQ(buffer.Capacity(), 2304u);
  EXPECT_EQ(std::memcmp(buffer.Data(), bytes.data(), 1025), 0);

  std::u16string text(512, u'ж');
  LocalBuffer wide;
  wide.AssignWide(text.c_str());  // 1026 bytes with the terminator
  EXPECT_TRUE(wide.Owned());
  EXPECT_EQ(wide.Size(), 1026u);
  LocalBuffer fits;
  // 511 units and the terminator take exactly 1024 bytes, the largest text that stays inside.
  fits.AssignWide(text.substr(0, 511).c_str());
  EXPECT_FALSE(fits.Owned());
  EXPECT_EQ(fits.Size(), 1024u);
}

// ---------------------------------------------------------------------------------------------
// HashList

struct Item : HashListItem {
  Item(uint32_t h, int* deleted) : hash(h), deleted(deleted) {}
  // Adds to a counter owned by the test. The tests declare that counter before the list, so it is
  // still alive when the list's destructor deletes the items.
  ~Item() override { ++*deleted; }
  uint32_t Hash() const override { return hash; }
  uint32_t hash;
  int* deleted;
};

// Every item sits in the chain of its own bucket, and the chains hold exactly count items.
void ExpectWellFormed(const HashList& list, const std::vector<Item*>& items) {
  // Unsigned, so that the remainders below match the bucket index even for hashes above INT32_MAX.
  const uint32_t buckets = uint32_t(list.BucketCount());
  for (Item* item : items) {
    bool found = false;
    for (HashListItem* p = list.Bucket(item->hash); p; p = p->next) {
      EXPECT_EQ(p->Hash() % buckets, item->hash % buckets);
      found = found || p == item;
    }
    EXPECT_TRUE(found) << item->hash;
  }
  // Counting over all buckets catches items chained twice or left in a stale chain, which the
  // search for each known item would miss.
  int32_t chained = 0;
  for (uint32_t b = 0; b < buckets; ++b)
    for (HashListItem* p = list.Bucket(b); p; p = p->next) ++chained;
  EXPECT_EQ(chained, list.Count());
}

TEST(HashList, GrowsAtTwiceTheBucketCount) {
  int deleted = 0;
  std::vector<Item*> items;
  {
    HashList list;
    EXPECT_EQ(list.BucketCount(), 0);
    EXPECT_EQ(list.Bucket(5), nullptr);
    // Large hashes too: the bucket index is taken unsigned.
    auto add = [&](uint32_t i) {
      // Every third hash lies just below 2^32, starting with 0xFFFFFFFF; the others are spread by
      // a wrapping multiplication. Taken as signed, 0xFFFFFFFF would be -1 and give a negative
      // index.
      items.push_back(new Item(i % 3 ? i * 2654435761u : 0xFFFFFFFFu - i, &deleted));
      list.Add(items.back());
    };
    // The table is made by the first Add, with 29 buckets and a threshold of 2 * 29 = 58 items.
    add(0);
    EXPECT_EQ(list.BucketCount(), 29);
    EXPECT_EQ(list.GrowThreshold(), 58);
    for (uint32_t i = 1; i < 58; ++i) add(i);
    EXPECT_EQ(list.BucketCount(), 29);
    ExpectWellFormed(list, items);
    add(58);  // the 59th
    EXPECT_EQ(list.BucketCount(), 59);
    EXPECT_EQ(list.GrowThreshold(), 118);
    EXPECT_EQ(list.Count(), 59);
    ExpectWellFormed(list, items);

    std::vector<int32_t> seen{29, 59};
    for (uint32_t i = 59; i < 2100; ++i) {
      add(i);
      if (list.BucketCount() != seen.back()) seen.push_back(list.BucketCount());
    }
    // The last growth comes with item 2099, the first above 2 * 1049 = 2098.
    EXPECT_EQ(seen, (std::vector<int32_t>{29, 59, 127, 257, 521, 1049, 2099}));
    ExpectWellFormed(list, items);
  }
  EXPECT_EQ(deleted, 2100);  // the destructor deletes the items
}

TEST(HashList, NextBucketCount) {
  const int64_t primes[] = {29,     59,     127,     257,     521,     1049,    2099,
                            4201,   8419,   16843,   33703,   67409,   134837,  269683,
                            539389, 1078787, 2157587, 4315183, 8630387, 17260781};
  int32_t current = 0;
  for (int64_t prime : primes) {
    EXPECT_EQ(HashList::NextBucketCount(current), prime) << current;
    // The result is the first table entry strictly above the argument: 28 gives 29, but 29 gives
    // 59.
    EXPECT_EQ(HashList::NextBucketCount(int32_t(prime) - 1), prime);
    current = int32_t(prime);
  }
  // Beyond the table: 2 * count + 1.
  EXPECT_EQ(HashList::NextBucketCount(17260781), 34521563);
  EXPECT_EQ(HashList::NextBucketCount(34521563), 69043127);
}

TEST(HashList, ClearDeletesItemsAndKeepsTheTable) {
  int deleted = 0;
  HashList list;
  std::vector<Item*> items;
  for (uint32_t i = 0; i < 100; ++i) {
    items.push_back(new Item(i, &deleted));
    list.Add(items.back());
  }
  ASSERT_EQ(list.BucketCount(), 59);
  list.Clear();
  EXPECT_EQ(deleted, 100);  // through the virtual destructor
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.BucketCount(), 59);
  EXPECT_EQ(list.GrowThreshold(), 118);
  for (uint32_t b = 0; b < 59; ++b) EXPECT_EQ(list.Bucket(b), nullptr);
  // The pointers refer to deleted items after Clear, so they are dropped before ExpectWellFormed
  // gets the vector.
  items.clear();
  for (uint32_t i = 0; i < 3; ++i) {
    items.push_back(new Item(i + 1000, &deleted));
    list.Add(items.back());
  }
  EXPECT_EQ(list.BucketCount(), 59);
  ExpectWellFormed(list, items);
}

}  // namespace
}  // namespace adt
