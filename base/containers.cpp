/*
 * Implements growable arrays, a byte buffer, an owning block and a chained hash table on top of
 * the raw allocation functions. The arrays know nothing of their element type: callers pass the
 * element size, and growth moves bytes without running constructors. Each container keeps a
 * capacity apart from its count, so shrinking keeps the memory. The string list adds construction
 * and destruction of its items over such an array, and the hash table links items it owns through
 * their own next pointers.
 */
#include "base/containers.h"

#include <cstring>
#include <new>

#include "base/memory.h"

namespace adt {

namespace {

// n elements of elementSize bytes, refusing products that do not fit a size_t.
size_t BlockBytes(uint64_t n, uint64_t elementSize) {
  // Dividing first avoids the overflow that a check on the product would come too late for; the
  // zero test avoids dividing by zero.
  if (elementSize && n > SIZE_MAX / elementSize) ThrowOutOfMemory();
  return size_t(n * elementSize);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vector

void Vector::SetCount(uint64_t n, uint64_t elementSize) {
  if (capacity < n) {
    // Growth follows the count, not the capacity: going from 100 to 101 elements reserves 100 + 50
    // + 8 = 158. Added elements are left uninitialized for the caller to fill.
    uint64_t grown = count + count / 2 + 8;
    if (grown < n) grown = n;
    items = Reallocate(items, BlockBytes(grown, elementSize));
    capacity = grown;
  }
  count = n;
}

void Vector::Free() noexcept {
  // Qualified because the member of the same name hides the allocator's function. Vector has no
  // destructor, so its owner has to make this call.
  adt::Free(items);
  items = nullptr;
  capacity = 0;
  count = 0;
}

// ---------------------------------------------------------------------------------------------
// StringList

StringList::StringList(const StringList& other) {
  for (uint64_t i = 0; i < other.Count(); ++i) Add(other[i]);
}

StringList& StringList::operator=(const StringList& other) {
  if (this != &other) {
    Clear();
    for (uint64_t i = 0; i < other.Count(); ++i) Add(other[i]);
  }
  return *this;
}

StringList::~StringList() { Clear(); }

void StringList::Add(const String& text) {
  String copy(text);  // text may be an item of this list, which the growth moves
  items_.SetCount(items_.count + 1, sizeof(String));
  // SetCount yields raw bytes, so the String is constructed in place; assigning would treat
  // garbage as a live string.
  new (&items_.At<String>(items_.count - 1)) String(static_cast<String&&>(copy));
}

void StringList::Clear() noexcept {
  for (uint64_t i = 0; i < items_.count; ++i) items_.At<String>(i).~String();
  items_.Free();
}

// ---------------------------------------------------------------------------------------------
// Array

Array::~Array() {
  adt::Free(items);
  items = nullptr;
}

void Array::SetCount(int32_t n, uint64_t elementSize) {
  if (capacity < n) {
    // Computed in 64 bits so that doubling cannot overflow: 10 elements growing to 11 reserve 28.
    // The cap at INT32_MAX still covers n, which is itself an int32_t.
    int64_t grown = 2 * int64_t(count) + 8;
    if (grown < n) grown = n;
    if (grown > INT32_MAX) grown = INT32_MAX;
    items = Reallocate(items, BlockBytes(uint64_t(grown), elementSize));
    capacity = int32_t(grown);
  }
  count = n < 0 ? 0 : n;
}

void Array::SetCountDiscard(int32_t n, uint64_t elementSize) {
  if (capacity < n) {
    // Freed before the new block is allocated, as the old elements are not wanted; this spares a
    // copy and lowers peak memory. When the capacity suffices, the old bytes simply stay.
    adt::Free(items);
    items = nullptr;
    capacity = 0;
    items = Allocate(BlockBytes(uint64_t(n), elementSize));
    capacity = n;
  }
  count = n < 0 ? 0 : n;
}

void Array::Assign(const Array& source, uint64_t elementSize) {
  if (this == &source) return;
  if (capacity < source.count) {
    adt::Free(items);
    items = nullptr;
    capacity = 0;
    items = Allocate(BlockBytes(uint64_t(source.count), elementSize));
    capacity = source.count;
  }
  count = source.count;
  if (count) std::memcpy(items, source.items, BlockBytes(uint64_t(count), elementSize));
}

// ---------------------------------------------------------------------------------------------
// ByteBuffer

ByteBuffer::~ByteBuffer() {
  if (owned_) adt::Free(data_);
}

uint8_t* ByteBuffer::Reserve(uint64_t n) {
  if (n < size_) n = size_;  // never cut the bytes held
  if (owned_) {
    // The capacity becomes exactly n, even when that is less than before, so the other methods
    // call this only when they need more room. Pointers taken from Data() earlier may no longer be
    // valid.
    data_ = static_cast<uint8_t*>(Reallocate(data_, BlockBytes(n, 1)));
  } else {
    // Lent storage can be neither reallocated nor freed here, so the bytes move to a heap block
    // and the buffer owns its data from now on.
    auto* block = static_cast<uint8_t*>(Allocate(BlockBytes(n, 1)));
    if (size_) std::memcpy(block, data_, size_t(size_));
    data_ = block;
    owned_ = true;
  }
  capacity_ = n;
  return data_;
}

void ByteBuffer::Assign(const void* p, uint64_t n) {
  if (capacity_ < n) {
    if (owned_) adt::Free(data_);
    data_ = nullptr;
    capacity_ = 0;
    // With size and ownership cleared, Reserve allocates a new block and copies none of the old
    // bytes.
    size_ = 0;
    owned_ = false;
    Reserve(n);
  }
  if (n) std::memmove(data_, p, size_t(n));
  size_ = n;
}

void ByteBuffer::Append(const void* p, uint64_t n) {
  if (n == 0) return;
  if (n > UINT64_MAX - size_) ThrowOutOfMemory();
  if (capacity_ < size_ + n) {
    // Doubling saturates instead of wrapping. A full 1024-byte lent buffer that takes one more
    // byte grows to 2 * 1024 + 256 = 2304.
    uint64_t grown = capacity_ > (UINT64_MAX - 256) / 2 ? UINT64_MAX : 2 * capacity_ + 256;
    if (grown < size_ + n) grown = size_ + n;
    Reserve(grown);
  }
  std::memcpy(data_ + size_, p, size_t(n));
  size_ += n;
}

void ByteBuffer::AssignWide(const char16_t* text) {
  uint64_t units = 0;
  if (text)
    while (text[units]) ++units;
  // The size includes the two-byte terminator: "ab" takes 6 bytes, and null or empty text takes 2.
  const uint64_t bytes = 2 * (units + 1);
  if (capacity_ < bytes) Reserve(bytes);
  if (units) std::memcpy(data_, text, size_t(2 * units));
  data_[2 * units] = 0;
  data_[2 * units + 1] = 0;
  size_ = bytes;
}

// ---------------------------------------------------------------------------------------------
// HeapBlock

HeapBlock::~HeapBlock() { adt::Free(block_); }

void HeapBlock::Reset(void* block) noexcept {
  adt::Free(block_);
  block_ = block;
}

// ---------------------------------------------------------------------------------------------
// HashList

namespace {
constexpr int32_t kBucketPrimes[] = {29,     59,     127,     257,     521,     1049,    2099,
                                     4201,   8419,   16843,   33703,   67409,   134837,  269683,
                                     539389, 1078787, 2157587, 4315183, 8630387, 17260781};
}

HashList::~HashList() {
  Clear();
  adt::Free(buckets_);
}

int64_t HashList::NextBucketCount(int32_t bucketCount) noexcept {
  for (int32_t prime : kBucketPrimes)
    if (prime > bucketCount) return prime;
  return 2 * int64_t(bucketCount) + 1;
}

void HashList::Grow() {
  const int64_t size = NextBucketCount(bucketCount_);
  // The threshold set below is twice the bucket count and must fit an int32_t.
  if (size > INT32_MAX / 2) ThrowOutOfMemory();
  auto** fresh = static_cast<HashListItem**>(Allocate(BlockBytes(uint64_t(size), sizeof(HashListItem*))));
  std::memset(fresh, 0, size_t(size) * sizeof(HashListItem*));
  for (int32_t b = 0; b < bucketCount_; ++b) {
    // Items are relinked, not copied, and each goes to the head of its new chain, so the order
    // within a chain can change.
    while (HashListItem* item = buckets_[b]) {
      buckets_[b] = item->next;
      HashListItem*& head = fresh[item->Hash() % uint32_t(size)];
      item->next = head;
      head = item;
    }
  }
  adt::Free(buckets_);
  buckets_ = fresh;
  bucketCount_ = int32_t(size);
  growThreshold_ = int32_t(2 * size);
}

void HashList::Add(HashListItem* item) {
  // An empty table has count and threshold both 0, so the first Add creates 29 buckets and the
  // modulo below never divides by zero. The 59th item finds 58 >= 58 and grows the table to 59
  // buckets. Equal items are not detected; the newest comes first in its chain.
  if (count_ >= growThreshold_) Grow();
  HashListItem*& head = buckets_[item->Hash() % uint32_t(bucketCount_)];
  item->next = head;
  head = item;
  ++count_;
}

void HashList::Clear() noexcept {
  for (int32_t b = 0; b < bucketCount_; ++b) {
    while (HashListItem* item = buckets_[b]) {
      // The link is read before the item that holds it is deleted. The bucket array stays, so the
      // table can be filled again.
      buckets_[b] = item->next;
      delete item;
    }
  }
  count_ = 0;
}

}  // namespace adt
