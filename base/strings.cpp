/*
 * Creates, resizes and copies the counted text blocks, grows the builder's buffer, turns numbers
 * into decimal text and compares byte views. New text is usually built in a fresh block and handed
 * to Replace, which switches the handle and then drops the old holder. The builder keeps length_ +
 * free_ + 1 equal to the size of its block, the extra byte being the ending 0; the inline appends
 * trust free_ and come here when it does not suffice. FormatDouble writes through the builder and
 * chooses between exact integers, scaled decimals and printf.
 */
#include "base/strings.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/exceptions.h"
#include "base/memory.h"

namespace adt {

void CheckTextLength(int64_t n) {
  if (n > kMaxTextLength) throw Exception("Text is longer than 2147483647 units");
}

// ---------------------------------------------------------------------------------------------
// Reference-counted blocks

namespace strings_detail {

// Constant initialization makes these blocks valid before any constructor runs, so static String
// objects in other units can use them.
constinit EmptyBlock<char> gEmptyNarrow{10000, 0, {0}};
constinit EmptyBlock<char16_t> gEmptyWide{10000, 0, {0}};

void FreeBlock(void* header) noexcept { adt::Free(header); }

}  // namespace strings_detail

// The block has n + 1 units, the last for the ending 0. Its count already includes the caller, so
// it goes to Replace without a Take.
template <typename Unit>
Unit* BasicString<Unit>::NewBlock(int64_t n) {
  CheckTextLength(n);
  auto* block = static_cast<char*>(adt::Allocate(sizeof(BlockHeader) + size_t(n + 1) * sizeof(Unit)));
  auto* header = reinterpret_cast<BlockHeader*>(block);
  header->count = 1;
  header->length = int32_t(n);
  Unit* text = reinterpret_cast<Unit*>(block + sizeof(BlockHeader));
  text[n] = 0;
  return text;
}

template <typename Unit>
int32_t BasicString<Unit>::RefCount() const noexcept {
  if (data_ == EmptyText()) return Header(data_)->count + int32_t(plat::ThreadTally(kTallySlot));
  return std::atomic_ref<int32_t>(Header(data_)->count).load(std::memory_order_relaxed);
}

template <typename Unit>
Unit* BasicString<Unit>::Allocate(int64_t n) {
  // A negative n counts as 0. Even a length of 0 gets a private block here, not the shared empty
  // one.
  Replace(NewBlock(n < 0 ? 0 : n));
  return data_;
}

template <typename Unit>
Unit* BasicString<Unit>::SetLength(int64_t n) {
  if (n < 0) n = 0;
  CheckTextLength(n);
  BlockHeader* header = Header(data_);
  const int32_t old = header->length;
  // Reallocate may move the block, which would leave other holders with a dangling handle, so a
  // shared block is copied instead. Units beyond the old length stay unset either way.
  if (data_ != EmptyText() && RefCount() == 1) {
    auto* block = static_cast<BlockHeader*>(adt::Reallocate(header, sizeof(BlockHeader) + size_t(n + 1) * sizeof(Unit)));
    block->length = int32_t(n);
    data_ = reinterpret_cast<Unit*>(block + 1);
  } else {
    Unit* fresh = NewBlock(n);
    std::memcpy(fresh, data_, size_t(old < n ? old : n) * sizeof(Unit));
    Replace(fresh);
  }
  // Needed after a cut too: shortening "abcdef" to 3 leaves 'd' at index 3 until this line.
  data_[n] = 0;
  return data_;
}

template <typename Unit>
void BasicString<Unit>::Assign(const Unit* p, int64_t n) {
  if (n < 1 || !p) {
    Unit* empty = EmptyText();
    // Replace expects a text that is already counted; this tally balances the later Drop of the
    // empty handle.
    Take(empty);
    Replace(empty);
    return;
  }
  Unit* fresh = NewBlock(n);  // built before the old block goes: p may lie inside it
  std::memcpy(fresh, p, size_t(n) * sizeof(Unit));
  Replace(fresh);
}

template <typename Unit>
void BasicString<Unit>::MakeUnique() {
  // Empty texts stay shared. Otherwise Assign gives this handle a copy, and the other holders keep
  // the old block.
  if (Length() > 0 && RefCount() > 1) Assign(data_, Length());
}

// The header declares these two instantiations extern, so other units link to the bodies generated
// here.
template class BasicString<char>;
template class BasicString<char16_t>;

String::String(const char* text) { AssignText(text); }

String::String(const StringBuilder& builder) { Assign(builder.Data(), builder.Length()); }

String::String(const StringView& view) { AssignView(view); }

void String::AssignText(const char* text) { Assign(text, text ? int64_t(std::strlen(text)) : 0); }

void String::AssignView(const StringView& view) {
  // A 64-bit length could turn negative in the cast below and pass for empty text. Checking limit
  // + 1 in its place makes any oversized view throw.
  CheckTextLength(int64_t(view.Length() > uint64_t(kMaxTextLength) ? uint64_t(kMaxTextLength) + 1 : view.Length()));
  Assign(view.Data(), int64_t(view.Length()));
}

bool String::operator==(const String& other) const noexcept {
  return data_ == other.data_ || StringView(*this) == StringView(other);
}

// ---------------------------------------------------------------------------------------------
// StringBuilder

namespace {
// Buffer of a builder without a block: Data() is a valid empty text, and free_ 0 sends the first
// append to a growing path before it stores anything.
char gSharedBuilderByte = 0;
}

StringBuilder::StringBuilder() noexcept : data_(&gSharedBuilderByte), length_(0), free_(0) {}

StringBuilder::~StringBuilder() {
  if (!IsShared()) adt::Free(data_);
}

bool StringBuilder::IsShared() const noexcept { return data_ == &gSharedBuilderByte; }

// The capacity counts the ending 0: with length_ 10 and capacity 128, free_ becomes 117.
void StringBuilder::Grow(int64_t capacity) {
  CheckTextLength(capacity - 1);
  if (IsShared()) {
    data_ = static_cast<char*>(adt::Allocate(size_t(capacity)));
    data_[0] = 0;
  } else {
    data_ = static_cast<char*>(adt::Reallocate(data_, size_t(capacity)));
  }
  free_ = int32_t(capacity - length_ - 1);
}

StringBuilder& StringBuilder::AppendLonger(const void* p, int64_t n) {
  if (n <= 0 || n > free_) return AppendGrowing(p, n);
  CopyShort(data_ + length_, static_cast<const char*>(p), size_t(n));
  length_ += int32_t(n);
  free_ -= int32_t(n);
  data_[length_] = 0;
  return *this;
}

// Doubling keeps the total copying of many appends proportional to the text. With length_ 100 and
// n 50 the block gets 2 * 150 + 2 = 302 bytes; a first append of 10 wants 22 and gets the minimum
// of 128.
void StringBuilder::GrowFor(int64_t n) {
  const int64_t wanted = 2 * (int64_t(length_) + n) + 2;
  // The length really needed is checked, not the doubled one, so growth near the limit does not
  // throw too early.
  CheckTextLength(int64_t(length_) + n);
  int64_t capacity = wanted < 128 ? 128 : wanted;
  // Near the limit the doubling would pass what a length can record: take just what fits.
  if (capacity - 1 > kMaxTextLength) capacity = kMaxTextLength + 1;
  Grow(capacity);
}

StringBuilder& StringBuilder::AppendGrowing(const void* p, int64_t n) {
  if (n <= 0) return *this;
  if (free_ < n) {
    // The source may lie in this builder's own text, which growing moves.
    const char* source = static_cast<const char*>(p);
    const bool own = !IsShared() && source >= data_ && source < data_ + length_;
    const ptrdiff_t offset = own ? source - data_ : 0;
    GrowFor(n);
    if (own) p = data_ + offset;
  }
  std::memcpy(data_ + length_, p, size_t(n));
  length_ += int32_t(n);
  free_ -= int32_t(n);
  data_[length_] = 0;
  return *this;
}

StringBuilder& StringBuilder::AppendView(const StringView& view) {
  // Append would take a length that turned negative for nothing to add, so an oversized view must
  // throw here.
  if (view.Length() > uint64_t(kMaxTextLength)) CheckTextLength(kMaxTextLength + 1);
  return Append(view.Data(), int64_t(view.Length()));
}

StringBuilder& StringBuilder::AppendCharGrowing(char c) {
  if (free_ <= 0) {
    // Same size as GrowFor(1): a full 128-byte block holds 127 characters and grows to 2 * 127 + 4
    // = 258.
    const int64_t wanted = 2 * int64_t(length_) + 4;
    int64_t capacity = wanted < 128 ? 128 : wanted;
    if (capacity - 1 > kMaxTextLength) capacity = kMaxTextLength + 1;
    CheckTextLength(int64_t(length_) + 1);
    Grow(capacity);
  }
  data_[length_++] = c;
  --free_;
  data_[length_] = 0;
  return *this;
}

StringBuilder& StringBuilder::AppendInt(int32_t value) {
  char buffer[32];
  // to_chars writes no ending 0, so the length comes from the returned pointer. The longest
  // int32_t takes 11 characters, so the buffer always suffices.
  return Append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

StringBuilder& StringBuilder::AppendLong(int32_t value) { return AppendInt(value); }

StringBuilder& StringBuilder::AppendUInt(uint32_t value) {
  char buffer[32];
  return Append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

StringBuilder& StringBuilder::AppendUInt64(uint64_t value) {
  char buffer[64];
  return Append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

StringBuilder& StringBuilder::AppendDouble(double value) {
  FormatDouble(*this, value);
  return *this;
}

void StringBuilder::Clear() noexcept {
  if (IsShared()) return;
  // The dropped length goes back to free_: 30 used and 97 free become 127 free.
  free_ += length_;
  length_ = 0;
  data_[0] = 0;
}

// ---------------------------------------------------------------------------------------------
// Decimal text of a double

namespace {

// Correctly rounded powers of ten 1e-5 ... 1e35 (the compiler rounds each literal exactly;
// a library pow() may be several ulps off).
constexpr double kPow10[] = {
    1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28,
    1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35};
// 10^k stands at index k - kPow10Min, so 1e0 is at index 5.
constexpr int kPow10Min = -5;

// 17 significant digits identify a double uniquely; very large or small values come out with an
// exponent.
void AppendPrintf17g(StringBuilder& out, double value) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.17g", value);
  out.Append(buffer, n);
}

// Stands for mantissa * 10^exponent; 0.25 becomes {25, -2}.
struct Decomposed {
  int64_t mantissa;
  int16_t exponent;
};

Decomposed DecomposeDouble(double value, int estimate) {
  // The exact range of int64: [-2^63, 2^63).
  if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
    const int64_t whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) return {whole, 0};
  }
  Decomposed d{0, static_cast<int16_t>(estimate - 15)};
  // Scales the value to an integer of about 15 digits. For 0.25 the estimate is 0, so it is
  // multiplied by 1e15 to 250000000000000 with exponent -15; the loops below then strip 13 zeros,
  // leaving 25 and -2.
  const double scaled = value * kPow10[15 - estimate - kPow10Min];
  // The cast truncates toward zero, so half a unit is added away from zero to round.
  d.mantissa = static_cast<int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
  if (d.exponent == 0) return d;
  // A zero mantissa would pass the remainder tests below forever.
  if (d.mantissa == 0) {
    d.exponent = 0;
    return d;
  }
  while (d.mantissa % 100000000 == 0) {
    d.mantissa /= 100000000;
    d.exponent += 8;
  }
  while (d.mantissa % 10 == 0) {
    d.mantissa /= 10;
    d.exponent += 1;
  }
  return d;
}

void AppendZeros(StringBuilder& out, int count) {
  static constexpr char kZeros[] = "0000000000000000000000000000000000000000";
  constexpr int kChunk = int(sizeof kZeros) - 1;
  for (; count > kChunk; count -= kChunk) out.Append(kZeros, kChunk);
  out.Append(kZeros, count);
}

void AppendDecimal(StringBuilder& out, int64_t mantissa, int exponent) {
  if (mantissa == 0) {
    out.AppendChar('0');
    return;
  }
  char digits[24];
  // Negating as unsigned also works for the lowest int64_t, whose magnitude does not fit int64_t.
  const uint64_t magnitude = mantissa < 0 ? 0 - uint64_t(mantissa) : uint64_t(mantissa);
  const int count = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  if (mantissa < 0) out.AppendChar('-');
  // The three layouts by example: {12, 3} gives 12000, {25, -1} gives 2.5, and {5, -3} gives
  // 0.005.
  if (exponent >= 0) {
    out.Append(digits, count);
    AppendZeros(out, exponent);
  } else if (-exponent < count) {
    out.Append(digits, count + exponent);
    out.AppendChar('.');
    out.Append(digits + count + exponent, -exponent);
  } else {
    out.Append("0.", 2);
    AppendZeros(out, -exponent - count);
    out.Append(digits, count);
  }
}

}  // namespace

void FormatDouble(StringBuilder& out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int e = int((bits >> 52) & 0x7FF);
  const uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  // The sign bit is in neither e nor m, so -0.0 also prints as 0.
  if (e == 0 && m == 0) {
    out.AppendChar('0');
    return;
  }
  if (e == 0x7FF) {
    out.AppendText(m == 0 ? "Inf" : "NaN");
    return;
  }
  if (e == 0) {
    AppendPrintf17g(out, value);
    return;
  }
  // (e - 1023) * log10(2), as a shift of a 16-bit fixed-point product (arithmetic, so it floors).
  const int estimate = ((e - 1023) * 19728 >> 16) + 1;
  // These bounds keep 15 - estimate between -5 and 35, exactly the powers in kPow10; a wider range
  // would index outside the table.
  if (estimate > 20 || estimate < -20) {
    AppendPrintf17g(out, value);
    return;
  }
  const Decomposed d = DecomposeDouble(value, estimate);
  AppendDecimal(out, d.mantissa, d.exponent);
}

// ---------------------------------------------------------------------------------------------
// StringView

StringView::StringView(const char* text) noexcept : data_(text), length_(text ? std::strlen(text) : 0) {}

StringView& StringView::Trim() noexcept {
  // The unsigned cast keeps bytes from 0x80 up, which a signed char would make negative, from
  // being trimmed.
  while (length_ > 0 && uint8_t(*data_) <= 0x20) {
    ++data_;
    --length_;
  }
  while (length_ > 0 && data_[length_ - 1] == ' ') --length_;
  return *this;
}

StringView& StringView::Skip(uint64_t n) noexcept {
  // Skipping the full length or more gives a null, empty view.
  if (n < length_) {
    data_ += n;
    length_ -= n;
  } else {
    *this = StringView();
  }
  return *this;
}

bool StringView::StartsWith(const StringView& prefix) const noexcept {
  if (prefix.length_ == 0) return true;
  if (prefix.length_ > length_) return false;
  return std::memcmp(data_, prefix.data_, prefix.length_) == 0;
}

bool StringView::EqualsNoCase(const StringView& other) const noexcept {
  if (other.length_ != length_) return false;
  if (other.data_ == data_) return true;
  for (uint64_t i = 0; i < length_; ++i)
    if (FoldCp1251(uint8_t(data_[i])) != FoldCp1251(uint8_t(other.data_[i]))) return false;
  return true;
}

bool StringView::EqualsNoCase(const char* text) const noexcept { return EqualsNoCase(StringView(text)); }

bool StringView::operator==(const StringView& other) const noexcept {
  // An empty view may hold a null pointer, which must not reach memcmp.
  return length_ == other.length_ && (length_ == 0 || std::memcmp(data_, other.data_, length_) == 0);
}

}  // namespace adt
