// The tagged stream: the one serialisation format of the agent.
//
// A stream is a flat sequence of items, each a header and the raw value bytes:
//   short header (value of 0..240 bytes when written): [tag][size]
//   long header  (value above 240 bytes):              [0xFF][tag][uint32 size, little-endian]
// The stream ends where the data ends or at a header whose tag is 0. Conventions: int32 as
// 4 bytes, double as 8 bytes (both little-endian), text as its bytes without terminator (a
// null text is an empty value), a nested stream as the value of an item with tag 202.
//
// Reading, the usual loop:
//   TaggedBufferReader r(data, n);
//   while (uint8_t tag = r.NextTag()) {
//     switch (tag) { case 1: id = r.ReadInt(); break; case 2: r.ReadString(name); break; }
//   }   // unknown tags are skipped by the next NextTag
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/containers.h"
#include "base/streams.h"
#include "base/strings.h"

namespace adt {

inline constexpr uint8_t kNestedTag = 202;
// Largest value a tagged stream carries.
inline constexpr uint64_t kMaxTagSize = 0x7FFFFFFF;

// All three throw TaggedReaderException.
[[noreturn]] void ThrowTagStreamEof();
[[noreturn]] void ThrowInvalidTag(uint8_t expected, uint8_t found);
[[noreturn]] void ThrowInvalidTagSize(uint8_t tag, uint32_t expected, uint32_t actual);

class MemoryTaggedWriter;

namespace tagged_detail {
inline void PutLe32(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutLe64(uint8_t* p, uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
  }
}
inline uint32_t GetLe32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Tags a writer accepts: 0 would end the stream, 255 would read as a long header.
inline bool WritableTag(uint8_t tag) noexcept { return uint8_t(tag - 1) < 254; }
}  // namespace tagged_detail

// Walks the item headers of a stream without reading a value or throwing: item(tag, size) for
// each item, up to tag 0, the end of the data, or the first header or value that does not fit
// (that fault is left to the reader that follows). For readers that size their storage first.
template <typename Item>
void WalkItemHeaders(const uint8_t* p, uint64_t size, Item item) {
  uint64_t at = 0;
  while (size - at >= 2) {
    uint8_t tag = p[at];
    uint64_t length = p[at + 1];
    at += 2;
    if (tag == 0xFF) {  // long header
      if (size - at < 4) return;
      tag = uint8_t(length);
      length = tagged_detail::GetLe32(p + at);
      at += 4;
    }
    if (tag == 0 || length > size - at) return;
    item(tag, length);
    at += length;
  }
}

// ---------------------------------------------------------------------------------------------
// Writers: every item goes to WriteRawParts as the header and the value (WriteBytesOf: the
// header and the value's pieces). The writers into memory put an item that fits their free
// space in place at once.
//
// Every Write* with tag 0 or 255 throws TaggedWriterException "Invalid tag [need:1..254, but:N]"
// and writes nothing.

class TaggedWriter {
 public:
  TaggedWriter() = default;
  TaggedWriter(const TaggedWriter&) = delete;
  TaggedWriter& operator=(const TaggedWriter&) = delete;
  virtual ~TaggedWriter() = default;

  virtual void WriteRaw(const void* data, uint32_t n) = 0;
  // WriteRaw of each part in order.
  virtual void WriteRawParts(const part* parts, int32_t count);

  void WriteInt(uint8_t tag, int32_t value) {
    if (tagged_detail::WritableTag(tag)) {
      // The 6 bytes of the item in one store of 8, when the room behind it allows.
      if (uint8_t* p = Claim(6, 8)) {
        tagged_detail::PutLe64(p, uint64_t(tag) | uint64_t(4) << 8 | uint64_t(uint32_t(value)) << 16);
        return;
      }
    }
    uint8_t bytes[4];
    tagged_detail::PutLe32(bytes, uint32_t(value));
    WriteItem(tag, bytes, sizeof bytes);
  }
  void WriteDouble(uint8_t tag, double value);
  // Null writes an empty value.
  void WriteText(uint8_t tag, const char* text);
  void WriteString(uint8_t tag, const String& text);
  void WriteView(uint8_t tag, const StringView& view);
  // More than kMaxTagSize bytes throws TaggedWriterException "Tag size too long".
  void WriteBytes(uint8_t tag, const void* data, uint64_t n);
  // One item of the pieces joined, written without joining them first (checked as WriteBytes).
  void WriteBytesOf(uint8_t tag, const part* pieces, int32_t count);
  // Tag 202 with everything written to inner so far.
  void WriteNested(const MemoryTaggedWriter& inner);
  // Raw bytes, handed on as they are.
  void WriteParts(const part* parts, uint64_t count);

 protected:
  // Where a writer keeps its bytes: behind WriteRaw only, in a caller's byte buffer or in a
  // block of its own, the two in memory claimed in place.
  enum class Sink : uint8_t { kRaw, kByteBuffer, kMemoryBlock };
  explicit TaggedWriter(ByteBuffer* target) noexcept : sink_(Sink::kByteBuffer), target_(target) {}
  struct OwnBlock {};
  explicit TaggedWriter(OwnBlock) noexcept : sink_(Sink::kMemoryBlock) {}

  Sink sink_ = Sink::kRaw;
  // The buffer of a kByteBuffer writer.
  ByteBuffer* target_ = nullptr;
  // The block of a kMemoryBlock writer.
  uint8_t* block_ = nullptr;
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;

 private:
  // n bytes of free space at the end of the stream, now counted as written; null when the
  // writer has no such room (the item then goes through WriteRawParts).
  // Claim(n, room): the same when at least room (>= n) bytes are free; the bytes between n
  // and room may be written and stay outside the stream.
  uint8_t* Claim(uint64_t n, uint64_t room) noexcept {
    if (sink_ == Sink::kByteBuffer) {
      ByteBuffer& b = *target_;
      const uint64_t size = b.Size();
      if (b.Capacity() - size < room) return nullptr;
      b.SetSize(size + n);
      return b.Data() + size;
    }
    if (sink_ == Sink::kMemoryBlock && capacity_ - used_ >= room) {
      uint8_t* p = block_ + used_;
      used_ += uint32_t(n);
      return p;
    }
    return nullptr;
  }
  // One item with every check: the tag, the size, then in place or as two parts.
  void WriteItem(uint8_t tag, const void* value, uint64_t n);
};

// Appends to a byte buffer owned by the caller.
class TaggedBufferWriter final : public TaggedWriter {
 public:
  explicit TaggedBufferWriter(ByteBuffer& target) noexcept : TaggedWriter(&target) {}
  void WriteRaw(const void* data, uint32_t n) override;
};

// Assembles a stream in its own heap block, growing it to n + 2 * used + 256 bytes.
class MemoryTaggedWriter final : public TaggedWriter {
 public:
  MemoryTaggedWriter() noexcept : TaggedWriter(OwnBlock{}) {}
  ~MemoryTaggedWriter() override;
  void WriteRaw(const void* data, uint32_t n) override;

  bool IsEmpty() const noexcept { return used_ == 0; }
  const uint8_t* Data() const noexcept { return block_; }
  uint32_t Size() const noexcept { return used_; }
  uint32_t Capacity() const noexcept { return capacity_; }
};

// ---------------------------------------------------------------------------------------------
// Readers: bytes come from a buffer (cur/end) that Refill points at the next piece of the
// source, or straight through ReadRaw. The position after a throw is undefined.

class TaggedReader {
 public:
  TaggedReader() = default;
  TaggedReader(const TaggedReader&) = delete;
  TaggedReader& operator=(const TaggedReader&) = delete;
  virtual ~TaggedReader() = default;

  // Bytes delivered directly into data, 0 at the end.
  virtual uint32_t ReadRaw(void* data, uint32_t n) = 0;
  // Points cur/end at the next buffered bytes (cur == end at the end).
  virtual void Refill() = 0;

  // The tag of the next item, 0 at the end; an unconsumed value before it is skipped. Once the
  // end was reached (the data ended or a header had tag 0), every later call returns 0.
  uint8_t NextTag() {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] <= end_ - p - 2) {  // an unread value in the buffer: passed over
      p += 2 + p[1];
      cur_ = p;
      state_ = kIdle;
    }
    if (state_ == kIdle && end_ - p >= kLazyRoom) [[likely]] {  // a short header in the buffer: left in place
      const uint8_t tag = p[0];
      if (tagged_detail::WritableTag(tag)) [[likely]] {
        state_ = kHeaderAtCur;
        return tag;
      }
    }
    return NextTagFull();
  }
  uint8_t NextTagSlow();
  // The current value, which must be exactly n bytes (else "Invalid tag size(...)").
  void ReadValue(void* buffer, uint32_t n) {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] == n && n <= uint64_t(end_ - p - 2)) [[likely]] {
      std::memcpy(buffer, p + 2, n);
      Consumed(p, n);
      return;
    }
    ReadValueSlow(buffer, n);
  }
  void ReadExact(void* buffer, uint32_t n);
  void Skip(uint32_t n);
  void SkipValue() {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] <= end_ - p - 2) [[likely]] {
      Consumed(p, p[1]);
      return;
    }
    SkipValueSlow();
  }

  // The current value as a little-endian int32 or double.
  int32_t ReadInt() {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] == 4) [[likely]] {  // a header left in place has 4 bytes after it
      const int32_t value = int32_t(tagged_detail::GetLe32(p + 2));
      Consumed(p, 4);
      return value;
    }
    return ReadIntSlow();
  }
  double ReadDouble() {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] == 8 && end_ - p >= 10) [[likely]] {
      const uint64_t bits = uint64_t(tagged_detail::GetLe32(p + 2)) | uint64_t(tagged_detail::GetLe32(p + 6)) << 32;
      Consumed(p, 8);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    return ReadDoubleSlow();
  }
  // The current value as text. Memory is claimed only as bytes arrive, so a size field
  // larger than the data throws "Tag stream unexpected eof" without a large allocation.
  void ReadString(String& out) {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] <= end_ - p - 2) [[likely]] {  // the whole value is buffered
      const uint32_t n = p[1];
      out.Assign(reinterpret_cast<const char*>(p + 2), n);
      Consumed(p, n);
      return;
    }
    ReadStringSlow(out);
  }

  // The current value when the buffer holds all of it: its n bytes, consumed (they stay valid
  // as long as the buffer does). Null otherwise, with nothing consumed.
  const uint8_t* TakeBufferedValue(uint32_t& n) noexcept {
    const uint8_t* p = cur_;
    if (state_ == kHeaderAtCur && p[1] <= end_ - p - 2) [[likely]] {
      n = p[1];
      Consumed(p, n);
      return p + 2;
    }
    return nullptr;
  }

  // The tag and size of the current item, or of the item read last (0 once the end was reached).
  uint8_t Tag() const noexcept { return state_ == kHeaderAtCur ? cur_[0] : uint8_t(tag_); }
  uint32_t Size() const noexcept { return state_ == kHeaderAtCur ? cur_[1] : size_; }
  bool Pending() const noexcept { return state_ != kIdle; }

 protected:
  // Back to the state of a new reader.
  void ResetReader() noexcept;

  // The buffered bytes: [cur_, end_). An end pointer rather than a count keeps the per-item
  // paths to one stored position.
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t Avail() const noexcept { return uint64_t(end_ - cur_); }
  // Points the buffer at the whole rest of the stream: neither Refill nor ReadRaw is asked for
  // more once it is read.
  void ExposeWhole(const uint8_t* data, uint64_t n) noexcept {
    cur_ = data;
    end_ = data + n;
    whole_ = true;
  }

 private:
  friend class MemoryTaggedReader;
  // Reads the current value into a block from grow(context, bytes), which returns a block of
  // at least that many bytes keeping the earlier ones; grows as bytes arrive.
  using GrowFn = uint8_t* (*)(void* context, uint64_t bytes);
  void ReadValueGrowing(GrowFn grow, void* context);
  void BeginValue();
  uint8_t NextTagFull();
  // The end of the stream: nothing pending, nothing buffered, NextTag answers 0 from now on.
  uint8_t End() noexcept;
  int32_t ReadIntSlow();
  void ReadValueSlow(void* buffer, uint32_t n);
  void SkipValueSlow();
  double ReadDoubleSlow();
  void ReadStringSlow(String& out);

  // The current item: none pending; pending with its header decoded into tag_ and size_ and
  // cur_ at its value; or pending with its short header still at cur_ (the fast path of
  // NextTag stores nothing else; it leaves a header in place only with kLazyRoom bytes
  // buffered, so an int value after it needs no check). Settle turns the last into the second.
  enum State : uint32_t { kIdle, kPending, kHeaderAtCur };
  static constexpr ptrdiff_t kLazyRoom = 6;
  void Settle() noexcept {
    if (state_ == kHeaderAtCur) {
      tag_ = cur_[0];
      size_ = cur_[1];
      cur_ += 2;
      state_ = kPending;
    }
  }
  // The value of n bytes behind the short header left in place at p was read: the reader moves
  // past it and keeps the item's tag and size, as a read that settled the header first does.
  void Consumed(const uint8_t* p, uint32_t n) noexcept {
    tag_ = p[0];
    size_ = n;
    cur_ = p + 2 + n;
    state_ = kIdle;
  }

  // Wider than a byte: a byte store would alias every other member.
  uint32_t tag_ = 0;
  uint32_t size_ = 0;
  State state_ = kIdle;
  bool ended_ = false;
  bool whole_ = false;
};

// Reads a memory block, all of it in the buffer from the start: a refill finds nothing more.
class TaggedBufferReader : public TaggedReader {
 public:
  TaggedBufferReader(const void* data, uint64_t n) noexcept {
    ExposeWhole(static_cast<const uint8_t*>(data), data ? n : 0);
  }
  uint32_t ReadRaw(void* data, uint32_t n) override;
  void Refill() override;
};

// The buffer reader of the agent-manager channel.
class SpecialTaggedBufferReader : public TaggedBufferReader {
 public:
  using TaggedBufferReader::TaggedBufferReader;
  ~SpecialTaggedBufferReader() override;
};

// Reads an input stream through a 4096-byte buffer.
class StreamTaggedReader : public TaggedReader {
 public:
  explicit StreamTaggedReader(InputStream& stream) noexcept : stream_(&stream) {}
  uint32_t ReadRaw(void* data, uint32_t n) override;
  void Refill() override;

 private:
  InputStream* stream_;
  uint8_t buffer_[4096];
};

// Reads a nested stream: the value of the current tag-202 item of an outer reader, held in
// the reader's own 4096 bytes or, when larger, in a heap block that later loads reuse.
class MemoryTaggedReader : public TaggedReader {
 public:
  static constexpr uint32_t kInlineSize = 4096;

  MemoryTaggedReader() noexcept = default;
  // Load(outer).
  explicit MemoryTaggedReader(TaggedReader& outer);
  ~MemoryTaggedReader() override;

  // The current item of outer (the next one when its value was consumed) must have tag 202 (else "Invalid tag [need:202, but:...]");
  // its value is consumed from outer and becomes this reader's data.
  void Load(TaggedReader& outer);
  // Back to a reader with nothing loaded; a heap block stays for the next Load.
  void Clear() noexcept;

  uint32_t ReadRaw(void* data, uint32_t n) override;
  void Refill() override;

  // The loaded stream, unread or not.
  const uint8_t* Data() const noexcept { return loaded_ > kInlineSize ? heap_ : inline_; }
  uint32_t LoadedLength() const noexcept { return loaded_; }
  uint32_t HeapCapacity() const noexcept { return heapCapacity_; }
  bool OnHeap() const noexcept { return loaded_ > kInlineSize; }

 private:
  static uint8_t* GrowHeap(void* self, uint64_t bytes);

  uint8_t inline_[kInlineSize];
  uint32_t dataSize_ = 0;
  uint8_t* heap_ = nullptr;
  uint32_t heapCapacity_ = 0;
  uint32_t position_ = 0;
  uint32_t loaded_ = 0;
};

}  // namespace adt
