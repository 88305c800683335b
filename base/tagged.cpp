/*
 * Writes and reads a stream of items, each a tag, a size and a value. Writers put a checked header
 * before the value, in one claimed stretch when there is room and piecewise otherwise. The reader
 * works on the bytes from cur_ to end_, refilled by its subclass, and state_ tells whether an item
 * is open: NextTag opens one, a value read or skip returns to kIdle, and asking for the next tag
 * skips a value left unread. A nested stream travels as the value of one item, which
 * MemoryTaggedReader copies out before reading it.
 */
#include "base/tagged.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "base/memory.h"

namespace adt {

namespace {

constexpr uint32_t kShortLimit = 240;
// Not allowed as a tag, so as a first byte it can announce the six-byte header.
constexpr uint8_t kLongMark = 0xFF;
// A value read without all of it in the buffer is claimed at first up to this much.
constexpr uint64_t kFirstPiece = 64 * 1024;

using tagged_detail::GetLe32;
using tagged_detail::PutLe32;
using tagged_detail::PutLe64;

[[noreturn]] void ThrowTagSizeTooLong() { throw TaggedWriterException("Tag size too long"); }

[[noreturn]] void ThrowUnwritableTag(uint8_t tag) {
  StringBuilder b;
  b.AppendText("Invalid tag [need:1..254, but:").AppendUInt(tag).AppendChar(']');
  throw TaggedWriterException(b.Data());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors

void ThrowTagStreamEof() { throw TaggedReaderException("Tag stream unexpected eof"); }

void ThrowInvalidTag(uint8_t expected, uint8_t found) {
  StringBuilder b;
  b.AppendText("Invalid tag").AppendText(" [need:").AppendUInt(expected);
  b.AppendText(", but:").AppendUInt(found).AppendChar(']');
  throw TaggedReaderException(b.Data());
}

void ThrowInvalidTagSize(uint8_t tag, uint32_t expected, uint32_t actual) {
  StringBuilder b;
  b.AppendText("Invalid tag size(").AppendUInt(tag).AppendChar(')');
  b.AppendText(" [need:").AppendUInt(expected).AppendText(", but:").AppendUInt(actual).AppendChar(']');
  throw TaggedReaderException(b.Data());
}

// ---------------------------------------------------------------------------------------------
// Writers

void TaggedWriter::WriteRawParts(const part* parts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) WriteRaw(parts[i].data, parts[i].length);
}

namespace {

// The header of an item of n bytes, checked as every item is; returns its size.
uint32_t ItemHeader(uint8_t tag, uint64_t n, uint8_t (&header)[6]) {
  // Tag 0 ends a stream for the reader and 0xFF marks a long header, so neither may name an item.
  if (!tagged_detail::WritableTag(tag)) ThrowUnwritableTag(tag);
  if (n > kMaxTagSize) ThrowTagSizeTooLong();
  // At 240 bytes the header is the tag and F0; at 241 it is FF, the tag, then F1 00 00 00.
  if (n <= kShortLimit) {
    header[0] = tag;
    header[1] = uint8_t(n);
    return 2;
  }
  header[0] = kLongMark;
  header[1] = tag;
  PutLe32(header + 2, uint32_t(n));
  return 6;
}

}  // namespace

void TaggedWriter::WriteItem(uint8_t tag, const void* value, uint64_t n) {
  uint8_t header[6];
  const uint32_t headerSize = ItemHeader(tag, n, header);
  // When Claim returns null, the same bytes go out as two raw parts instead.
  if (uint8_t* p = Claim(headerSize + n, headerSize + n)) {
    // Most items are short: their bytes are moved here, without a call into the library.
    CopyShort(reinterpret_cast<char*>(p), reinterpret_cast<const char*>(header), headerSize);
    CopyShort(reinterpret_cast<char*>(p) + headerSize, static_cast<const char*>(value), size_t(n));
    return;
  }
  const part parts[2] = {{headerSize, header}, {uint32_t(n), value}};
  WriteRawParts(parts, 2);
}

void TaggedWriter::WriteBytesOf(uint8_t tag, const part* pieces, int32_t count) {
  // The header precedes the pieces, so their total is needed first. The 64-bit sum cannot wrap, so
  // ItemHeader checks the true size.
  uint64_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += pieces[i].length;
  uint8_t header[6];
  const uint32_t headerSize = ItemHeader(tag, n, header);
  if (uint8_t* p = Claim(headerSize + n, headerSize + n)) {
    std::memcpy(p, header, headerSize);
    p += headerSize;
    for (int32_t i = 0; i < count; ++i) {
      // An empty piece may carry a null pointer, which memcpy must not get.
      if (pieces[i].length) std::memcpy(p, pieces[i].data, pieces[i].length);
      p += pieces[i].length;
    }
    return;
  }
  const part head{headerSize, header};
  WriteRawParts(&head, 1);
  WriteRawParts(pieces, count);
}

void TaggedWriter::WriteDouble(uint8_t tag, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[8];
  // The bit pattern goes out lowest byte first: 1.0 is written as 00 00 00 00 00 00 F0 3F.
  PutLe64(bytes, bits);
  WriteItem(tag, bytes, sizeof bytes);
}

void TaggedWriter::WriteText(uint8_t tag, const char* text) {
  // A null text becomes an item of size 0.
  WriteItem(tag, text, text ? std::strlen(text) : 0);
}

void TaggedWriter::WriteString(uint8_t tag, const String& text) {
  WriteItem(tag, text.Text(), uint64_t(text.Length()));
}

void TaggedWriter::WriteView(uint8_t tag, const StringView& view) {
  WriteItem(tag, view.Data(), view.Length());
}

void TaggedWriter::WriteBytes(uint8_t tag, const void* data, uint64_t n) { WriteItem(tag, data, n); }

void TaggedWriter::WriteNested(const MemoryTaggedWriter& inner) {
  WriteItem(kNestedTag, inner.Data(), inner.Size());
}

void TaggedWriter::WriteParts(const part* parts, uint64_t count) {
  // WriteRawParts takes an int32_t count, so longer arrays go out in slices. No header is added
  // here.
  constexpr uint64_t kSlice = 0x7FFFFFFF;
  while (count > kSlice) {
    WriteRawParts(parts, int32_t(kSlice));
    parts += kSlice;
    count -= kSlice;
  }
  if (count) WriteRawParts(parts, int32_t(count));
}

void TaggedBufferWriter::WriteRaw(const void* data, uint32_t n) {
  if (n == 0) return;
  target_->Append(data, n);
}

MemoryTaggedWriter::~MemoryTaggedWriter() { adt::Free(block_); }

// data must not point into this writer's own block, since Reallocate may move it before the copy.
void MemoryTaggedWriter::WriteRaw(const void* data, uint32_t n) {
  if (n == 0) return;
  if (capacity_ - used_ < n) {
    // The whole stream must still fit the size field of a nested item.
    const uint64_t needed = uint64_t(used_) + n;
    if (needed > kMaxTagSize) ThrowTagSizeTooLong();
    // With 100 bytes used and 50 to add, the block grows to 50 + 200 + 256 = 506. The cap still
    // leaves enough room because needed was checked against the same limit.
    const uint64_t grown = std::min<uint64_t>(uint64_t(n) + 2 * uint64_t(used_) + 256, kMaxTagSize);
    block_ = static_cast<uint8_t*>(adt::Reallocate(block_, size_t(grown)));
    capacity_ = uint32_t(grown);
  }
  std::memcpy(block_ + used_, data, n);
  used_ += n;
}

// ---------------------------------------------------------------------------------------------
// TaggedReader

void TaggedReader::ResetReader() noexcept {
  cur_ = nullptr;
  end_ = nullptr;
  tag_ = 0;
  size_ = 0;
  state_ = kIdle;
  ended_ = false;
  whole_ = false;
}

uint8_t TaggedReader::End() noexcept {
  tag_ = 0;
  size_ = 0;
  state_ = kIdle;
  // From now on NextTagFull returns 0 without asking the source again, and bytes buffered behind
  // an ending tag are dropped.
  ended_ = true;
  cur_ = end_;
  return 0;
}

uint8_t TaggedReader::NextTagFull() {
  if (ended_) return 0;
  // The caller left the last value unread; it must be passed over so that cur_ stands on a header.
  if (state_ != kIdle) SkipValue();
  if (cur_ == end_) {
    // With whole_ set nothing can follow the buffer, so no refill is tried.
    if (whole_) return End();
    Refill();
  }
  const uint8_t* p = cur_;
  // Quick case: the first byte is an ordinary tag, so the header is short. It stays at cur_, and
  // BeginValue settles it before size_ is used.
  if (Avail() >= uint64_t(kLazyRoom) && tagged_detail::WritableTag(p[0])) {
    state_ = kHeaderAtCur;
    return p[0];
  }
  // A long header takes 6 bytes and might be cut off at the buffer's end, so the slow path
  // collects it piece by piece.
  if (Avail() < 6) return NextTagSlow();
  if (p[0] == kLongMark) {
    tag_ = p[1];
    size_ = GetLe32(p + 2);
    cur_ += 6;
  } else {
    tag_ = p[0];
    size_ = p[1];
    cur_ += 2;
  }
  state_ = kPending;
  return tag_ ? tag_ : End();
}

uint8_t TaggedReader::NextTagSlow() {
  if (ended_) return 0;
  tag_ = 0;
  size_ = 0;
  state_ = kPending;
  uint8_t first;
  if (cur_ != end_) {
    first = *cur_++;
  } else if (ReadRaw(&first, 1) == 0) {
    return End();
  }
  uint8_t rest[5];
  if (first == kLongMark) {
    ReadExact(rest, 5);
    tag_ = rest[0];
    size_ = GetLe32(rest + 1);
  } else {
    ReadExact(rest, 1);
    tag_ = first;
    size_ = rest[0];
  }
  return tag_ ? tag_ : End();
}

void TaggedReader::BeginValue() {
  // Lets a value be read without a preceding NextTag. At the end of the stream tag and size are
  // both 0, so a read of a non-zero fixed size fails in its size check.
  if (state_ == kIdle) NextTag();
  Settle();
}

void TaggedReader::ReadValueSlow(void* buffer, uint32_t n) {
  BeginValue();
  // Checked before any value byte is consumed.
  if (size_ != n) ThrowInvalidTagSize(tag_, n, size_);
  ReadExact(buffer, n);
  state_ = kIdle;
}

void TaggedReader::ReadExact(void* buffer, uint32_t n) {
  // A header still waiting at cur_ must be consumed first, or its bytes would be copied as part of
  // the value.
  Settle();
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t buffered = uint32_t(std::min<uint64_t>(Avail(), n));
  if (buffered) {
    std::memcpy(out, cur_, buffered);
    cur_ += buffered;
    out += buffered;
    n -= buffered;
  }
  // The rest goes straight from the source into the caller's memory, past the buffer. With 10
  // bytes buffered and 30 wanted, 20 are asked for here, repeatedly if they arrive in parts.
  while (n) {
    const uint32_t got = ReadRaw(out, n);
    if (got == 0) ThrowTagStreamEof();
    out += got;
    n -= got;
  }
}

void TaggedReader::Skip(uint32_t n) {
  Settle();
  if (Avail() >= n) {
    cur_ += n;
    return;
  }
  // Avail() must be subtracted before cur_ moves to end_, after which it would be 0.
  n -= uint32_t(Avail());
  cur_ = end_;
  uint8_t scratch[1024];
  while (n) {
    const uint32_t chunk = std::min<uint32_t>(n, sizeof scratch);
    ReadExact(scratch, chunk);
    n -= chunk;
  }
}

void TaggedReader::SkipValueSlow() {
  BeginValue();
  Skip(size_);
  state_ = kIdle;
}

int32_t TaggedReader::ReadIntSlow() {
  uint8_t bytes[4];
  ReadValue(bytes, sizeof bytes);
  return int32_t(GetLe32(bytes));
}

double TaggedReader::ReadDoubleSlow() {
  uint8_t bytes[8];
  ReadValue(bytes, sizeof bytes);
  // Reverses WriteDouble: the low four bytes come first.
  const uint64_t bits = uint64_t(GetLe32(bytes)) | uint64_t(GetLe32(bytes + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void TaggedReader::ReadValueGrowing(GrowFn grow, void* context) {
  BeginValue();
  const uint64_t n = size_;
  // What the buffer holds is claimed at once; beyond it the block doubles as bytes arrive.
  const uint64_t avail = Avail();
  // The size comes from the stream, so the claim follows the bytes that really arrive. For 300000
  // bytes with 1000 buffered the steps are 65536, 131072, 262144 and 300000; a stream that breaks
  // off throws before the later claims.
  uint64_t have = n <= avail ? n : std::min(n, std::max(avail, kFirstPiece));
  uint8_t* block = grow(context, have);
  ReadExact(block, uint32_t(have));
  while (have < n) {
    const uint64_t want = std::min(n, 2 * have);
    // grow must keep the bytes read so far and may return another address, so block is taken anew
    // each time.
    block = grow(context, want);
    ReadExact(block + have, uint32_t(want - have));
    have = want;
  }
  state_ = kIdle;
}

void TaggedReader::ReadStringSlow(String& out) {
  BeginValue();
  if (size_ <= Avail()) {
    out.Assign(reinterpret_cast<const char*>(cur_), size_);
    cur_ += size_;
    state_ = kIdle;
    return;
  }
  // Dropping the old text first saves SetLength from carrying over units about to be overwritten.
  out = String();
  // SetLength keeps the units already read, as growing requires, and sets the ending 0 each time.
  ReadValueGrowing(
      [](void* context, uint64_t bytes) {
        return reinterpret_cast<uint8_t*>(static_cast<String*>(context)->SetLength(int64_t(bytes)));
      },
      &out);
}

// ---------------------------------------------------------------------------------------------
// TaggedBufferReader

uint32_t TaggedBufferReader::ReadRaw(void*, uint32_t) { return 0; }

// Nothing follows the buffer: cur_ stays at end_, NextTagSlow gets 0 from ReadRaw, and the stream
// ends.
void TaggedBufferReader::Refill() {}

SpecialTaggedBufferReader::~SpecialTaggedBufferReader() = default;

// ---------------------------------------------------------------------------------------------
// StreamTaggedReader

uint32_t StreamTaggedReader::ReadRaw(void* data, uint32_t n) {
  // Read counts in int32_t, so a larger request is cut and ReadExact asks again for the rest.
  const int32_t got = stream_->Read(data, int32_t(std::min<uint32_t>(n, 0x7FFFFFFF)));
  return got > 0 ? uint32_t(got) : 0;
}

void StreamTaggedReader::Refill() {
  const int32_t got = stream_->Read(buffer_, int32_t(sizeof buffer_));
  cur_ = buffer_;
  // An end or a negative result leaves the buffer empty, and NextTagSlow then asks the stream once
  // more.
  end_ = buffer_ + (got > 0 ? got : 0);
}

// ---------------------------------------------------------------------------------------------
// MemoryTaggedReader

MemoryTaggedReader::MemoryTaggedReader(TaggedReader& outer) {
  try {
    Load(outer);
  } catch (...) {
    adt::Free(heap_);  // no destructor runs for a constructor that throws
    throw;
  }
}

MemoryTaggedReader::~MemoryTaggedReader() { adt::Free(heap_); }

uint8_t* MemoryTaggedReader::GrowHeap(void* self, uint64_t bytes) {
  auto* r = static_cast<MemoryTaggedReader*>(self);
  // The block never shrinks, so a later Load can use it again. The size stems from a 32-bit item
  // size, so the cast below keeps it.
  if (bytes > r->heapCapacity_) {
    r->heap_ = static_cast<uint8_t*>(adt::Reallocate(r->heap_, size_t(bytes)));
    r->heapCapacity_ = uint32_t(bytes);
  }
  return r->heap_;
}

void MemoryTaggedReader::Load(TaggedReader& outer) {
  Clear();
  outer.BeginValue();
  // Thrown before the value is consumed, so the outer reader still stands on this item.
  if (outer.tag_ != kNestedTag) ThrowInvalidTag(kNestedTag, outer.tag_);
  const uint32_t n = outer.size_;
  if (n <= kInlineSize) {
    outer.ReadValue(inline_, n);
  } else {
    outer.ReadValueGrowing(&GrowHeap, this);
  }
  loaded_ = n;
  // ExposeWhole presents all the loaded bytes at once; with both fields 0, ReadRaw and Refill have
  // nothing more to give.
  dataSize_ = position_ = 0;
  ExposeWhole(Data(), n);
}

void MemoryTaggedReader::Clear() noexcept {
  // heap_ and its capacity are kept for the next Load.
  ResetReader();
  dataSize_ = position_ = loaded_ = 0;
}

uint32_t MemoryTaggedReader::ReadRaw(void* data, uint32_t n) {
  if (position_ >= dataSize_) return 0;
  const uint32_t take = std::min(n, dataSize_ - position_);
  std::memcpy(data, Data() + position_, take);
  position_ += take;
  return take;
}

void MemoryTaggedReader::Refill() {
  cur_ = Data() + position_;
  end_ = cur_ + (position_ < dataSize_ ? dataSize_ - position_ : 0);
  // The whole remainder was handed over above, so later calls must find nothing.
  position_ = dataSize_ = 0;
}

}  // namespace adt
