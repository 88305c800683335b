// The test helpers themselves: the builder's framings, the tag dump and the bind splice.
#include <gtest/gtest.h>

#include "base/tagged.h"
#include "tests/sqlgen/request_builder.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen::test {
namespace {

TEST(RequestBuilder, FramingsAndDump) {
  RequestBuilder b;
  // Flag writes an item without a value, so its line in the dump is the bare tag.
  b.Int(3, -2).Double(5, 1.5).Text(16, "a\"\x01").Flag(8).Nested(2, RequestBuilder().Int(1, 1).Double(151, 7));
  b.List(24, {4, 5});
  // The quote comes out as \x22, which keeps the quotes around a text unambiguous. The list reads
  // as flag 24 and a 202 block with one item 1 per element.
  EXPECT_EQ(DumpTags(b.Data()),
            "3 i:-2\n5 d:1.5\n16 \"a\\x22\\x01\"\n8\n2\n202 {\n  1 i:1\n  151 d:7\n}\n"
            "24\n202 {\n  1 i:4\n  1 i:5\n}\n");
  // The stream reads back with the agent's own reader.
  adt::TaggedBufferReader r(b.Data().data(), b.Size());
  // NextTag has to come first: it reads the header whose value ReadInt then takes.
  EXPECT_EQ(r.NextTag(), 3);
  EXPECT_EQ(r.ReadInt(), -2);
}

TEST(RequestBuilder, LongValuesTakeTheLongHeader) {
  RequestBuilder b;
  b.Text(12, std::string(300, 'x'));
  // 300 does not fit the one-byte size, so six header bytes precede the text: 6 + 300 = 306.
  EXPECT_EQ(b.Size(), 306u);
  EXPECT_EQ(b.Data()[0], 0xFF);
  adt::TaggedBufferReader r(b.Data().data(), b.Size());
  EXPECT_EQ(r.NextTag(), 12);
  EXPECT_EQ(r.Size(), 300u);
}

TEST(TagDump, TruncatedStream) {
  // Tag 4 claims nine bytes but two are left.
  const uint8_t bytes[] = {4, 9, 1, 2};
  EXPECT_EQ(DumpTags(bytes, sizeof bytes), "4 !truncated\n");
}

TEST(SpliceBinds, ValuesTakeTheirMarkersInTextOrder) {
  const std::vector<SqlValue> values = {SqlValue::Int(5), SqlValue::Text("it's"), SqlValue::Null(SQLV_DATE),
                                        SqlValue::Double(45000.5, SQLV_DATE), SqlValue::Int(1, SQLV_BOOL)};
  // Five values meet five markers because the question mark inside quotes is not counted.
  EXPECT_EQ(SpliceBinds("a = ? and b = '?' and c = ? or d is ? or e < ? and f = ?", values),
            "a = 5 and b = '?' and c = 'it''s' or d is NULL or e < d:45000.5 and f = b:1");
  EXPECT_EQ(SpliceBinds("a = ? and b = ?", {SqlValue::Double(0.5)}), "a = 0.5 and b = ?<missing>");
  EXPECT_EQ(SpliceBinds("a = 1", {SqlValue::Wide(adt::WString())}), "a = 1 <extra: w''>");
  // The quoted one sits at offset 5 and is passed over.
  EXPECT_EQ(BindMarkerOffsets("x ? '?' ?"), (std::vector<size_t>{2, 8}));
}

}  // namespace
}  // namespace sqlgen::test
