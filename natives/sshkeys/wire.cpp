/*
 * Keeps bytes in buffers that are zeroed before their storage is freed, and converts between them
 * and base64 or the SSH wire format. Growth and destruction of a buffer share one release path,
 * which wipes the whole capacity, tells the process-wide observer and then frees. The reader hands
 * out views into the caller's bytes, not copies, so those bytes must outlive the views. Its
 * failure flag sticks, so a caller can read several items and test it once afterwards.
 */
#include "natives/sshkeys/wire.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sshkeys {

namespace {
std::atomic<WipeObserver> gWipeObserver{nullptr};
}

void Wipe(void* p, size_t n) noexcept {
  if (!p) return;
  // Volatile writes count as observable, so they are not dropped as dead stores before a free.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

void SetWipeObserver(WipeObserver observer) noexcept { gWipeObserver.store(observer); }

void WipeForRelease(void* p, size_t n) noexcept {
  Wipe(p, n);
  // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
  if (WipeObserver observer = gWipeObserver.load()) observer(p, n);
}

Bytes& Bytes::operator=(const Bytes& other) {
  // On self-assignment, Clear would wipe the very bytes to be copied.
  if (this != &other) {
    Clear();
    Append(other.View());
  }
  return *this;
}

void Bytes::Clear() noexcept {
  Wipe(data_, size_);
  size_ = 0;
}

void Bytes::Resize(size_t n) {
  if (n <= size_) {
    Wipe(data_ + n, size_ - n);
  } else {
    Reserve(n);
    std::memset(data_ + size_, 0, n - size_);
  }
  size_ = n;
}

void Bytes::Release() noexcept {
  if (!data_) return;
  WipeForRelease(data_, capacity_);
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Bytes::Reserve(size_t n) {
  if (n <= capacity_) return;
  // Doubles, or takes n if that is larger: from 64, a need of 65 gives 128 and a need of 200 gives
  // 200.
  size_t capacity = capacity_ * 2 > n ? capacity_ * 2 : n;
  if (capacity < 64) capacity = 64;
  // Never realloc: the old storage must be wiped before it goes.
  auto* fresh = static_cast<uint8_t*>(std::malloc(capacity));
  if (!fresh) throw std::bad_alloc();
  if (size_) std::memcpy(fresh, data_, size_);
  // Release zeroes size_, so the length is saved first.
  const size_t size = size_;
  Release();
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

void Bytes::Append(ByteView v) {
  if (v.size == 0) return;
  // Reserve may free the storage v points into, so the bytes are copied out first.
  if (v.data >= data_ && v.data < data_ + size_) {  // appending from itself
    Bytes copy(v);
    Append(copy.View());
    return;
  }
  Reserve(size_ + v.size);
  std::memcpy(data_ + size_, v.data, v.size);
  size_ += v.size;
}

void Bytes::AppendU32(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  Append(b, 4);
}

void Bytes::AppendString(ByteView v) {
  AppendU32(uint32_t(v.size));
  Append(v);
}

void Bytes::AppendMpint(ByteView v) {
  size_t skip = 0;
  while (skip < v.size && v.data[skip] == 0) ++skip;
  const size_t n = v.size - skip;
  // A set high bit would read as negative: 80 is written as length 2, then 00 80. Zero becomes
  // length 0 with no bytes.
  const bool pad = n > 0 && (v.data[skip] & 0x80);
  AppendU32(uint32_t(n + (pad ? 1 : 0)));
  if (pad) AppendByte(0);
  Append(v.data + skip, n);
}

uint32_t WireReader::U32() {
  if (failed_ || end_ - p_ < 4) {
    failed_ = true;
    return 0;
  }
  const uint32_t v = uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3];
  p_ += 4;
  return v;
}

ByteView WireReader::String() {
  const uint32_t n = U32();
  if (failed_ || size_t(end_ - p_) < n) {
    failed_ = true;
    return {};
  }
  ByteView v(p_, n);
  p_ += n;
  return v;
}

ByteView WireReader::Mpint() { return Unsigned(String()); }

ByteView WireReader::CanonicalMpint() {
  const ByteView v = String();
  // Rejects 00 7f and a lone 00, but accepts 00 80.
  if (v.size && v.data[0] == 0 && (v.size == 1 || !(v.data[1] & 0x80))) {  // a zero byte too many
    failed_ = true;
    return {};
  }
  return Unsigned(v);
}

ByteView WireReader::Unsigned(ByteView v) {
  if (failed_) return {};
  // Tested before zeros are stripped, since 00 80 is positive.
  if (v.size && (v.data[0] & 0x80)) {  // negative
    failed_ = true;
    return {};
  }
  while (v.size && v.data[0] == 0) {
    ++v.data;
    --v.size;
  }
  return v;
}

namespace {
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

bool DecodeBase64(std::string_view text, Bytes& out) {
  uint8_t group[4];
  int filled = 0, padding = 0;
  bool ended = false;  // a group with padding was the last one
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (ended) return false;
    int v = 0;
    if (c == '=') {
      if (filled < 2) return false;
      ++padding;
    } else {
      if (padding) return false;  // data after padding
      v = Base64Value(c);
      if (v < 0) return false;
    }
    group[filled++] = uint8_t(v);
    if (filled == 4) {
      const uint8_t bytes[3] = {uint8_t(group[0] << 2 | group[1] >> 4), uint8_t(group[1] << 4 | group[2] >> 2),
                                uint8_t(group[2] << 6 | group[3])};
      // "TQ==" has values 19 and 16 and padding 2, so only the byte 77 is appended.
      out.Append(bytes, size_t(3 - padding));
      Wipe(const_cast<uint8_t*>(bytes), sizeof bytes);
      filled = 0;
      ended = padding > 0;
    }
  }
  Wipe(group, sizeof group);
  // Leftover characters fail; groups already decoded stay in out.
  return filled == 0;
}

}  // namespace sshkeys
