// Builds tagged byte streams for tests: requests, definition blocks, replies. Every method
// appends one item (or a framed pair) and returns the builder, so blocks read like their tables:
//
//   RequestBuilder node;
//   node.Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 100)).Flag(9);
//   RequestBuilder request;
//   request.Nested(14, node).Double(5, 100);
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sqlgen::test {

class RequestBuilder {
 public:
  // An item with the raw bytes as its value (long header above 240 bytes).
  RequestBuilder& Bytes(uint8_t tag, const void* data, size_t size);
  RequestBuilder& Bytes(uint8_t tag, const std::vector<uint8_t>& data) { return Bytes(tag, data.data(), data.size()); }
  // An item without value.
  RequestBuilder& Flag(uint8_t tag) { return Bytes(tag, nullptr, 0); }
  RequestBuilder& Int(uint8_t tag, int32_t value);
  RequestBuilder& Double(uint8_t tag, double value);
  // The text's bytes, no terminator.
  RequestBuilder& Text(uint8_t tag, const std::string& text) { return Bytes(tag, text.data(), text.size()); }
  // UTF-16 code units, little-endian.
  RequestBuilder& Wide(uint8_t tag, const std::u16string& text);
  // Consecutive int32 values in one item: {a, b} is 8 bytes, {a, b, c} 12.
  RequestBuilder& Ints(uint8_t tag, std::initializer_list<int32_t> values);
  RequestBuilder& Pair(uint8_t tag, int32_t a, int32_t b) { return Ints(tag, {a, b}); }
  // The framing "marker + nested": an empty item with the tag, then item 202 holding inner.
  RequestBuilder& Nested(uint8_t tag, const RequestBuilder& inner);
  // Item 202 holding inner, without a marker.
  RequestBuilder& Inner(const RequestBuilder& inner) { return Bytes(202, inner.bytes_); }
  // The framing "marker + list": a marker, then an item of listTag with i32 items tag 1.
  RequestBuilder& List(uint8_t tag, std::initializer_list<int32_t> values, uint8_t listTag = 202);
  // A marker followed by item 151 with a node id (table and root-table references).
  RequestBuilder& Node(uint8_t tag, double nodeId) { return Flag(tag).Double(151, nodeId); }
  // Bytes of another builder, as they are.
  RequestBuilder& Append(const RequestBuilder& other);

  const std::vector<uint8_t>& Data() const noexcept { return bytes_; }
  size_t Size() const noexcept { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sqlgen::test
