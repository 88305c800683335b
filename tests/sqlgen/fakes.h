// Stand-ins of the generator's two seams for unit tests: metadata nodes and host callbacks.
#pragma once
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/tagged.h"
#include "sqlgen/host_callbacks.h"
#include "sqlgen/metadata.h"
#include "sqlgen/search.h"

namespace sqlgen::test {

// A tagged stream being written, as bytes.
class Content {
 public:
  Content& Int(uint8_t tag, int32_t v) { return Add([&](adt::TaggedWriter& w) { w.WriteInt(tag, v); }); }
  Content& Double(uint8_t tag, double v) { return Add([&](adt::TaggedWriter& w) { w.WriteDouble(tag, v); }); }
  Content& Text(uint8_t tag, const char* v) { return Add([&](adt::TaggedWriter& w) { w.WriteText(tag, v); }); }
  // A null pointer with length 0 makes an item that carries a tag and no payload.
  Content& Marker(uint8_t tag) { return Add([&](adt::TaggedWriter& w) { w.WriteBytes(tag, nullptr, 0); }); }
  Content& Byte(uint8_t tag, uint8_t v) { return Add([&](adt::TaggedWriter& w) { w.WriteBytes(tag, &v, 1); }); }
  // A marker followed by item 151 with a node id.
  Content& Node(uint8_t tag, double id) { return Marker(tag).Double(151, id); }
  // A marker followed by a nested stream.
  Content& Nested(uint8_t tag, const Content& inner) {
    // The inner bytes are copied into this stream, so a temporary Content can be passed and later
    // changes to it have no effect here.
    Marker(tag);
    return Add([&](adt::TaggedWriter& w) { w.WriteBytes(adt::kNestedTag, inner.bytes_.data(), inner.bytes_.size()); });
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  // Each call encodes one item with a fresh writer and appends the result, so items stand in call
  // order; returning *this lets calls be chained.
  template <typename F>
  Content& Add(F write) {
    adt::MemoryTaggedWriter w;
    write(w);
    bytes_.insert(bytes_.end(), w.Data(), w.Data() + w.Size());
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

class FakeMetadata : public MetadataSource {
 public:
  struct Node {
    int32_t placement = 0;
    std::string name;
    std::vector<uint8_t> content;
  };
  // Putting the same id again replaces the node's name, placement and content, but leaves its
  // fetch count.
  void Put(double id, const Content& content, const char* name = "", int32_t placement = 0) {
    nodes[id] = Node{placement, name, content.Bytes()};
  }
  int32_t NodePlacement(double id) override {
    // Comparisons with NaN are all false, so the map's ordering would treat it as equal to a
    // stored key and find could return an unrelated node.
    if (id != id) return -1;  // NaN names no node
    auto it = nodes.find(id);
    return it == nodes.end() ? -1 : it->second.placement;
  }
  void NodeContent(double id, adt::ByteBuffer& out) override {
    // Counted before the lookup, so requests for unknown ids are counted too.
    ++fetches[id];
    auto it = nodes.find(id);
    if (it == nodes.end()) {
      out.SetSize(0);
      return;
    }
    out.Assign(it->second.content.data(), it->second.content.size());
  }
  adt::String NodeName(double id) override {
    auto it = nodes.find(id);
    return it == nodes.end() ? adt::String() : adt::String(it->second.name.c_str());
  }
  std::map<double, Node> nodes;
  std::map<double, int> fetches;
};

class FakeHost : public HostCallbacks {
 public:
  double ToServerTime(double date) override { return date + shift; }
  double ToServerTimeByFormat(double date, int32_t) override { return date + shift; }
  // The result depends on the code alone, so tests get fixed dates: code 3 gives 45003.0.
  double CalcDateFunction(int32_t f) override { return 45000.0 + f; }
  bool RuntimeContent(double nodeId, adt::ByteBuffer& out) override {
    auto it = contents.find(nodeId);
    if (it == contents.end()) return false;
    out.Assign(it->second.data(), it->second.size());
    return true;
  }
  // All four outputs are overwritten even when the result is false, which happens when the filter
  // text is empty. Zero ids are left out of the required set.
  bool LoadExpressionFilter(adt::String& condition, std::vector<SqlValue>& values, adt::String& from,
                            IntHashSet& required) override {
    condition = filter.c_str();
    from = filterFrom.c_str();
    required.Clear();
    for (int32_t id : requiredFields)
      if (id) required.Insert(id);
    values = filterValues;
    return !filter.empty();
  }
  // A constant that is not in the map leaves the parameter untouched. A found one becomes a plain
  // value: its constant id and date function are zeroed and its values replaced.
  void LoadConstantValue(SearchParam& p) override {
    auto it = constants.find(p.constantId);
    if (it == constants.end()) return;
    p.constantId = 0;
    p.dateFunction = 0;
    p.values = it->second;
  }
  double shift = 0;
  std::map<double, std::vector<uint8_t>> contents;
  std::string filter, filterFrom;
  std::vector<SqlValue> filterValues;
  std::vector<int32_t> requiredFields;
  std::map<int32_t, std::vector<SqlValue>> constants;
};

// Returns the message of a std::exception, or an empty string if nothing was thrown, so an
// exception with an empty message looks like success. Other thrown types pass through.
template <typename F>
std::string Thrown(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace sqlgen::test
