// A small metadata world for the reader tests: three tables, a host, and helpers that run a
// reader over a built stream.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "base/tagged.h"
#include "sqlgen/readers.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/request_builder.h"

namespace sqlgen::test {

// Tables tag 1: a table with key and kind over a table node.
inline RequestBuilder& Table(RequestBuilder& b, int32_t key, int32_t kind, double tableId) {
  return b.Pair(1, key, kind).Double(151, tableId);
}

class ReaderTest : public ::testing::Test {
 protected:
  // Log lines (a table structure that fails to load is logged) are kept, not written.
  static inline std::vector<std::string> logged;
  static void CaptureLog(int level, const char* text) { logged.push_back(std::to_string(level) + " " + text); }
  void SetUp() override {
    logged.clear();
    adt::LogCallback = &CaptureLog;
  }
  void TearDown() override { adt::LogCallback = nullptr; }

  ReaderTest() : list_(meta_) {
    // Table 100 has fields 5 (text) and 7 (double); 200 field 3; 300 field 1.
    meta_.Put(100, Content().Text(23, "T100").Int(10, 5).Text(11, "A").Int(12, 3).Int(10, 7).Text(11, "B").Int(12, 2),
              "Сто"_w1251);
    meta_.Put(200, Content().Text(23, "T200").Int(10, 3).Text(11, "C").Int(12, 1));
    meta_.Put(300, Content().Text(23, "T300").Int(10, 1).Text(11, "D").Int(12, 4));
  }
  std::unique_ptr<SqlSearch> NewSearch(double nodeId = 1) {
    auto s = std::make_unique<SqlSearch>(&host_, &list_);
    s->nodeId = nodeId;
    return s;
  }
  // Stores a definition as a node's content (operand searches read it through the metadata).
  void PutNode(double id, const RequestBuilder& content) { meta_.nodes[id] = FakeMetadata::Node{0, "", content.Data()}; }
  // Stores a definition as the runtime content of a search used as a table.
  void PutRuntime(double id, const RequestBuilder& content) { host_.contents[id] = content.Data(); }

  static void ReadNode(SqlSearch& s, const RequestBuilder& block) {
    adt::TaggedBufferReader r(block.Data().data(), block.Size());
    s.ReadNode(r);
  }
  // A request whose first item is the one a request-level reader starts on.
  template <typename F>
  static void OnFirstItem(const RequestBuilder& request, F read) {
    adt::TaggedBufferReader r(request.Data().data(), request.Size());
    ASSERT_NE(r.NextTag(), 0);
    read(r);
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

}  // namespace sqlgen::test
