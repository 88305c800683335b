// Text types of the agent.
//
// String and WString are reference-counted handles on a heap block laid out as
//   [int32 count][int32 length][units...][0]
// with the handle pointing at the first unit. One static empty block (count 10000) stands
// for every empty value, so a handle is never null and empty values never allocate. Copies
// share the block; a writer makes its handle unique first.
//
// The empty block is never freed, so its count is never changed: taking and dropping it costs
// no atomic operation and no shared cache line. Each thread tallies instead, in plain
// thread-local numbers, the empty handles it took and dropped; RefCount of the empty text is
// 10000 plus the calling thread's tally.
//
// StringBuilder assembles text in a growable block; StringView looks at bytes it does not own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/thread_tally.h"

namespace adt {

class StringBuilder;
class StringView;

// The largest length a text block can record.
inline constexpr int64_t kMaxTextLength = 0x7FFFFFFF;

// Throws when n does not fit the 32-bit length of a text block.
void CheckTextLength(int64_t n);

namespace strings_detail {
template <typename Unit>
struct alignas(8) EmptyBlock {
  int32_t count;
  int32_t length;
  Unit text[4];
};
extern constinit EmptyBlock<char> gEmptyNarrow;
extern constinit EmptyBlock<char16_t> gEmptyWide;
// Frees a block whose count fell to 0.
void FreeBlock(void* header) noexcept;
}  // namespace strings_detail

template <typename Unit>
class BasicString {
 public:
  BasicString() noexcept : data_(EmptyText()) { TallyEmpty(1); }
  BasicString(const BasicString& other) noexcept : data_(other.data_) { Take(data_); }
  BasicString(BasicString&& other) noexcept : data_(other.data_) {
    other.data_ = EmptyText();
    TallyEmpty(1);
  }
  ~BasicString() { Drop(data_); }
  BasicString& operator=(const BasicString& other) noexcept {
    Take(other.data_);
    Replace(other.data_);
    return *this;
  }
  BasicString& operator=(BasicString&& other) noexcept {
    if (this != &other) {
      Unit* taken = other.data_;
      other.data_ = EmptyText();
      TallyEmpty(1);
      Replace(taken);
    }
    return *this;
  }

  // Replaces the handle by a new block of n units (count 1, 0 at n); the units are left unset.
  Unit* Allocate(int64_t n);
  // Makes the handle unique with length n, keeping the first min(old, n) units.
  Unit* SetLength(int64_t n);
  // A copy of n units from p (n < 1 gives the empty text). p may lie inside this text.
  void Assign(const Unit* p, int64_t n);
  // Replaces a shared, non-empty block by a private copy.
  void MakeUnique();

  bool IsEmpty() const noexcept { return data_[0] == 0; }
  int32_t Length() const noexcept { return Header(data_)->length; }
  const Unit* Text() const noexcept { return data_; }
  // Writable units; call MakeUnique or SetLength first.
  Unit* Data() noexcept { return data_; }
  // The count of the block (for diagnostics and tests).
  int32_t RefCount() const noexcept;

 protected:
  struct BlockHeader {
    int32_t count;
    int32_t length;
  };
  static BlockHeader* Header(const Unit* text) noexcept {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(const_cast<Unit*>(text)) - sizeof(BlockHeader));
  }
  static Unit* EmptyText() noexcept {
    if constexpr (sizeof(Unit) == 1)
      return strings_detail::gEmptyNarrow.text;
    else
      return strings_detail::gEmptyWide.text;
  }
  // Empty handles taken minus those dropped on this thread, in the thread's tally slot 0
  // (narrow) or 1 (wide).
  static constexpr int kTallySlot = sizeof(Unit) == 1 ? 0 : 1;
  static void TallyEmpty(int32_t delta) noexcept { plat::AddThreadTally(kTallySlot, delta); }
  static Unit* NewBlock(int64_t n);
  // A new holder of text: the empty text is tallied, any other block counted atomically.
  static void Take(Unit* text) noexcept {
    if (text == EmptyText())
      TallyEmpty(1);
    else
      std::atomic_ref<int32_t>(Header(text)->count).fetch_add(1, std::memory_order_relaxed);
  }
  // One holder less: a block whose count falls to 0 is freed.
  static void Drop(Unit* text) noexcept {
    if (text == EmptyText())
      TallyEmpty(-1);
    else if (std::atomic_ref<int32_t>(Header(text)->count).fetch_sub(1, std::memory_order_acq_rel) == 1)
      strings_detail::FreeBlock(Header(text));
  }
  // Takes over text (already counted), then drops the old block.
  void Replace(Unit* text) noexcept {
    Unit* old = data_;
    data_ = text;
    Drop(old);
  }

  Unit* data_;
};

extern template class BasicString<char>;
extern template class BasicString<char16_t>;

// Narrow text: Windows-1251, or UTF-8 behind the two-byte marker 07 0B.
class String : public BasicString<char> {
 public:
  String() noexcept = default;
  String(const char* text);
  explicit String(const StringBuilder& builder);
  explicit String(const StringView& view);

  using BasicString<char>::Assign;
  void AssignText(const char* text);
  void AssignView(const StringView& view);

  bool operator==(const String& other) const noexcept;
};

// Wide text in UTF-16 units.
class WString : public BasicString<char16_t> {
 public:
  WString() noexcept = default;
};

// Texts and tagged items are made of thousands of short pieces: CopyShort copies up to 32
// bytes by two overlapping moves of a fixed size, without a call into the library. (GCC sees
// the moves meant for longer texts next to short sources and warns about bounds they never
// reach.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
// The first and the last W bytes of n (W <= n <= 2W): both are read before either is written.
template <size_t W>
inline void CopyEnds(char* to, const char* from, size_t n) noexcept {
  char head[W], tail[W];
  std::memcpy(head, from, W);
  std::memcpy(tail, from + n - W, W);
  std::memcpy(to, head, W);
  std::memcpy(to + n - W, tail, W);
}
// n bytes from `from` to `to` (the two do not overlap).
inline void CopyShort(char* to, const char* from, size_t n) noexcept {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    CopyEnds<16>(to, from, n);
  } else if (n >= 8) {
    CopyEnds<8>(to, from, n);
  } else if (n >= 4) {
    CopyEnds<4>(to, from, n);
  } else if (n > 0) {
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class StringBuilder {
 public:
  StringBuilder() noexcept;
  ~StringBuilder();
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;

  const char* Data() const noexcept { return data_; }
  int32_t Length() const noexcept { return length_; }
  int32_t Free() const noexcept { return free_; }
  int64_t Capacity() const noexcept { return int64_t(length_) + free_ + 1; }
  bool IsShared() const noexcept;  // still on the shared empty byte

  // The short appends that fit the free space are done here; the others are done by
  // AppendLonger, which grows the block first when it must.
  StringBuilder& Append(const void* p, int64_t n) {
    if (n > 0 && n <= kInlineAppend && n <= free_) [[likely]] {
      CopyShort(data_ + length_, static_cast<const char*>(p), size_t(n));
      length_ += int32_t(n);
      free_ -= int32_t(n);
      data_[length_] = 0;
      return *this;
    }
    return AppendLonger(p, n);
  }
  StringBuilder& AppendText(const char* text) { return text ? Append(text, int64_t(std::strlen(text))) : *this; }
  StringBuilder& AppendString(const String& text) { return Append(text.Text(), text.Length()); }
  StringBuilder& AppendBuilder(const StringBuilder& other) { return Append(other.data_, other.length_); }
  StringBuilder& AppendView(const StringView& view);
  StringBuilder& AppendChar(char c) {
    if (free_ > 0) [[likely]] {
      data_[length_++] = c;
      --free_;
      data_[length_] = 0;
      return *this;
    }
    return AppendCharGrowing(c);
  }
  StringBuilder& AppendInt(int32_t value);
  StringBuilder& AppendLong(int32_t value);
  StringBuilder& AppendUInt(uint32_t value);
  StringBuilder& AppendUInt64(uint64_t value);
  StringBuilder& AppendDouble(double value);
  // Room for `more` bytes behind the text (as much of it as a text may hold), so that appends of
  // that much do not grow the block.
  void Reserve(int64_t more) {
    if (more <= free_) return;
    const int64_t wanted = int64_t(length_) + more;
    Grow((wanted < kMaxTextLength ? wanted : kMaxTextLength) + 1);
  }
  // Room for up to n bytes written in place behind the text (grown as an append of n would
  // grow it); Extend(k) then adds the first k of them (k <= n).
  char* Tail(int64_t n) {
    if (n > free_) [[unlikely]]
      GrowFor(n);
    return data_ + length_;
  }
  void Extend(int64_t k) noexcept {
    length_ += int32_t(k);
    free_ -= int32_t(k);
    data_[length_] = 0;
  }
  // Drops the text and keeps the block.
  void Clear() noexcept;
  // Exchanges texts and blocks with another builder.
  void Swap(StringBuilder& other) noexcept {
    char* d = data_;
    data_ = other.data_;
    other.data_ = d;
    const int32_t l = length_;
    length_ = other.length_;
    other.length_ = l;
    const int32_t f = free_;
    free_ = other.free_;
    other.free_ = f;
  }

 private:
  // The longest append copied inline.
  static constexpr int64_t kInlineAppend = 16;
  void Grow(int64_t capacity);
  // Grows the block as an append of n bytes that do not fit does.
  void GrowFor(int64_t n);
  StringBuilder& AppendLonger(const void* p, int64_t n);
  StringBuilder& AppendGrowing(const void* p, int64_t n);
  StringBuilder& AppendCharGrowing(char c);

  char* data_;
  int32_t length_;
  int32_t free_;
};

// Appends the agent's decimal text of a double: plain notation with about 15
// significant digits; "%.17g" for subnormals and values far from 1.
void FormatDouble(StringBuilder& out, double value);

class StringView {
 public:
  constexpr StringView() noexcept : data_(nullptr), length_(0) {}
  StringView(const char* text) noexcept;
  constexpr StringView(const char* p, uint64_t n) noexcept : data_(p), length_(n) {}
  StringView(const String& text) noexcept : data_(text.Text()), length_(uint64_t(text.Length())) {}
  StringView(const StringBuilder& b) noexcept : data_(b.Data()), length_(uint64_t(b.Length())) {}

  const char* Data() const noexcept { return data_; }
  uint64_t Length() const noexcept { return length_; }
  bool IsEmpty() const noexcept { return length_ == 0; }
  char operator[](uint64_t i) const noexcept { return data_[i]; }

  // Drops leading bytes 0x00-0x20 and trailing blanks.
  StringView& Trim() noexcept;
  StringView& Skip(uint64_t n) noexcept;
  bool StartsWith(const StringView& prefix) const noexcept;
  // Windows-1251 case-insensitive equality with a 0-terminated text.
  bool EqualsNoCase(const char* text) const noexcept;
  bool EqualsNoCase(const StringView& other) const noexcept;
  bool operator==(const StringView& other) const noexcept;

 private:
  const char* data_;
  uint64_t length_;
};

// The Windows-1251 case fold: a-z and 0xE0-0xFF lose 0x20, 0xB8 becomes 0xA8.
constexpr uint8_t FoldCp1251(uint8_t b) noexcept {
  if ((b >= 0x61 && b <= 0x7A) || b >= 0xE0) return uint8_t(b - 0x20);
  if (b == 0xB8) return 0xA8;
  return b;
}

}  // namespace adt
