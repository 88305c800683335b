// Small containers of plain elements. Elements are moved with byte copies and
// reallocation, never with constructors: store only trivially relocatable things
// (numbers, pointers, String handles).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/strings.h"

namespace adt {

// Growable array with 64-bit counts; grows to max(n, count + count / 2 + 8).
struct Vector {
  void* items = nullptr;
  uint64_t capacity = 0;
  uint64_t count = 0;

  void SetCount(uint64_t n, uint64_t elementSize);
  void Free() noexcept;

  template <typename T>
  T* Items() const noexcept { return static_cast<T*>(items); }
  template <typename T>
  T& At(uint64_t i) const noexcept { return static_cast<T*>(items)[i]; }
  template <typename T>
  void Push(const T& value) {
    const T copy = value;  // value may be an element that the growth moves
    SetCount(count + 1, sizeof(T));
    static_cast<T*>(items)[count - 1] = copy;
  }
};

// A Vector of String handles that releases every item when destroyed.
class StringList {
 public:
  StringList() = default;
  StringList(const StringList& other);
  StringList& operator=(const StringList& other);
  ~StringList();

  void Add(const String& text);  // shares the text
  void Clear() noexcept;
  uint64_t Count() const noexcept { return items_.count; }
  const String& operator[](uint64_t i) const noexcept { return items_.At<String>(i); }

 private:
  Vector items_;
};

// Growable array with 32-bit counts; grows to max(n, 2 * count + 8).
struct Array {
  void* items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;

  Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array();

  void SetCount(int32_t n, uint64_t elementSize);
  void SetCountDiscard(int32_t n, uint64_t elementSize);
  void Assign(const Array& source, uint64_t elementSize);

  template <typename T>
  T* Items() const noexcept { return static_cast<T*>(items); }
  template <typename T>
  T& At(int32_t i) const noexcept { return static_cast<T*>(items)[i]; }
  template <typename T>
  void Push(const T& value) {
    const T copy = value;  // value may be an element that the growth moves
    SetCount(count + 1, sizeof(T));
    static_cast<T*>(items)[count - 1] = copy;
  }
};

// Growable bytes that may start on storage lent by the owner; grows to max(2 * capacity + 256, needed).
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(void* lent, uint64_t lentCapacity) noexcept
      : data_(static_cast<uint8_t*>(lent)), size_(0), capacity_(lentCapacity), owned_(false) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  uint8_t* Reserve(uint64_t n);
  void Assign(const void* p, uint64_t n);
  void Append(const void* p, uint64_t n);
  void AssignWide(const char16_t* text);
  void SetSize(uint64_t n) noexcept { size_ = n; }  // n <= capacity

  uint8_t* Data() const noexcept { return data_; }
  uint64_t Size() const noexcept { return size_; }
  uint64_t Capacity() const noexcept { return capacity_; }
  bool Owned() const noexcept { return owned_; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  bool owned_ = false;
};

// A ByteBuffer with 1024 bytes of storage inside itself.
class LocalBuffer : public ByteBuffer {
 public:
  LocalBuffer() noexcept : ByteBuffer(storage_, sizeof storage_) {}

 private:
  alignas(16) uint8_t storage_[1024];  // aligned for any element type callers store
};

// Owns one heap block.
class HeapBlock {
 public:
  explicit HeapBlock(void* block = nullptr) noexcept : block_(block) {}
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock();
  void* Get() const noexcept { return block_; }
  void Reset(void* block) noexcept;

 private:
  void* block_;
};

// Base of intrusive list items.
class ListItem {
 public:
  virtual ~ListItem() = default;
};

// Base of the items of a HashList.
class HashListItem {
 public:
  virtual ~HashListItem() = default;
  virtual uint32_t Hash() const = 0;
  HashListItem* next = nullptr;
};

// Chained hash table of intrusive items; it owns its items. Users walk the chain of
// Bucket(hash) themselves and compare their own keys.
class HashList {
 public:
  HashList() = default;
  HashList(const HashList&) = delete;
  HashList& operator=(const HashList&) = delete;
  ~HashList();

  void Add(HashListItem* item);
  void Clear() noexcept;

  HashListItem* Bucket(uint32_t hash) const noexcept {
    return bucketCount_ ? buckets_[hash % uint32_t(bucketCount_)] : nullptr;
  }
  int32_t BucketCount() const noexcept { return bucketCount_; }
  int32_t Count() const noexcept { return count_; }
  int32_t GrowThreshold() const noexcept { return growThreshold_; }

  // The bucket count that follows bucketCount when the table grows: the next prime of a
  // fixed table, then 2 * bucketCount + 1.
  static int64_t NextBucketCount(int32_t bucketCount) noexcept;

 private:
  void Grow();

  HashListItem** buckets_ = nullptr;
  int32_t bucketCount_ = 0;
  int32_t count_ = 0;
  int32_t growThreshold_ = 0;
};

}  // namespace adt
