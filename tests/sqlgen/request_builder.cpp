/*
 * Appends tagged items to one growing byte vector. The typed methods lay out their value low byte
 * first and pass it to Bytes, which alone writes headers; nested blocks arrive there as finished
 * bytes. Append copies already framed bytes and adds no header of its own.
 */
#include "tests/sqlgen/request_builder.h"

#include <cstring>

namespace sqlgen::test {

namespace {

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

RequestBuilder& RequestBuilder::Bytes(uint8_t tag, const void* data, size_t size) {
  // The one-byte size stops at 240; above it come 0xFF, the tag and a four-byte size, so 300 bytes
  // start with FF, tag, 2C 01 00 00.
  if (size <= 240) {
    bytes_.push_back(tag);
    bytes_.push_back(uint8_t(size));
  } else {
    bytes_.push_back(0xFF);
    bytes_.push_back(tag);
    PutLe32(bytes_, uint32_t(size));
  }
  const auto* p = static_cast<const uint8_t*>(data);
  if (size) bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

RequestBuilder& RequestBuilder::Int(uint8_t tag, int32_t value) { return Ints(tag, {value}); }

RequestBuilder& RequestBuilder::Double(uint8_t tag, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::vector<uint8_t> b;
  PutLe32(b, uint32_t(bits));
  PutLe32(b, uint32_t(bits >> 32));
  return Bytes(tag, b);
}

RequestBuilder& RequestBuilder::Wide(uint8_t tag, const std::u16string& text) {
  std::vector<uint8_t> b;
  for (char16_t c : text) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return Bytes(tag, b);
}

RequestBuilder& RequestBuilder::Ints(uint8_t tag, std::initializer_list<int32_t> values) {
  std::vector<uint8_t> b;
  for (int32_t v : values) PutLe32(b, uint32_t(v));
  return Bytes(tag, b);
}

RequestBuilder& RequestBuilder::Nested(uint8_t tag, const RequestBuilder& inner) { return Flag(tag).Inner(inner); }

RequestBuilder& RequestBuilder::List(uint8_t tag, std::initializer_list<int32_t> values, uint8_t listTag) {
  RequestBuilder items;
  // Each value becomes a 6-byte item (tag, size 4, four bytes), so two values fill 12 bytes under
  // listTag.
  for (int32_t v : values) items.Int(1, v);
  return Flag(tag).Bytes(listTag, items.bytes_);
}

RequestBuilder& RequestBuilder::Append(const RequestBuilder& other) {
  bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
  return *this;
}

}  // namespace sqlgen::test
