// Byte strings of the key kit: buffers that wipe themselves, base64 and the SSH wire format
// (uint32, string and mpint as RFC 4251 defines them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sshkeys {

// A read-only run of bytes.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  ByteView() = default;
  ByteView(const uint8_t* d, size_t n) : data(d), size(n) {}
  ByteView(const void* d, size_t n) : data(static_cast<const uint8_t*>(d)), size(n) {}
  ByteView(std::string_view s) : data(reinterpret_cast<const uint8_t*>(s.data())), size(s.size()) {}
  std::string_view Text() const { return {reinterpret_cast<const char*>(data), size}; }
  bool operator==(std::string_view s) const { return Text() == s; }
};

// Clears memory in a way the compiler keeps.
void Wipe(void* p, size_t n) noexcept;

// Called with every key-material block just after it was wiped, right before it is released
// (tests watch the wiping through it); null by default.
using WipeObserver = void (*)(const void* bytes, size_t size);
void SetWipeObserver(WipeObserver observer) noexcept;
// Wipes the block and tells the observer.
void WipeForRelease(void* p, size_t n) noexcept;

// Growable bytes that are wiped before every release of their storage (key blobs, decoded
// key text, signatures in the making).
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(ByteView v) { Append(v); }
  Bytes(const Bytes& other) : Bytes(other.View()) {}
  Bytes& operator=(const Bytes& other);
  Bytes(Bytes&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  ~Bytes() { Release(); }

  const uint8_t* Data() const noexcept { return data_; }
  uint8_t* Data() noexcept { return data_; }
  size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  ByteView View() const noexcept { return {data_, size_}; }
  void Clear() noexcept;  // wipes, keeps the storage
  void Resize(size_t n);  // new bytes are zero

  void Append(ByteView v);
  void Append(const void* p, size_t n) { Append(ByteView(p, n)); }
  void AppendByte(uint8_t b) { Append(&b, 1); }
  void AppendU32(uint32_t v);
  void AppendString(ByteView v);                    // uint32 length, then the bytes
  void AppendString(const Bytes& v) { AppendString(v.View()); }
  void AppendMpint(ByteView unsignedBigEndian);     // RFC 4251 mpint of a non-negative number

 private:
  void Reserve(size_t n);
  void Release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Reads the SSH wire format; a read past the end (or a malformed item) sets the error flag
// and yields empty values from then on.
class WireReader {
 public:
  explicit WireReader(ByteView v) : p_(v.data), end_(v.data + v.size) {}
  uint32_t U32();
  ByteView String();
  // An mpint that must not be negative, as its unsigned big-endian bytes without leading zeros.
  ByteView Mpint();
  // The same in its one encoding (RFC 4251): no zero byte in front but before a byte with its
  // high bit set, zero as the empty string. Signatures and public blobs are read so.
  ByteView CanonicalMpint();
  bool Failed() const noexcept { return failed_; }
  bool AtEnd() const noexcept { return p_ == end_; }

 private:
  ByteView Unsigned(ByteView mpint);  // its bytes without leading zeros; fails when negative

  const uint8_t* p_;
  const uint8_t* end_;
  bool failed_ = false;
};

// Decodes base64, skipping white space; false on any other character outside the alphabet,
// misplaced padding or a length that is not a whole number of 4-character groups.
bool DecodeBase64(std::string_view text, Bytes& out);

}  // namespace sshkeys
