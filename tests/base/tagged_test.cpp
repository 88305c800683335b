/*
 * Checks the bytes that tagged writers produce and what tagged readers make of them, including
 * cut-short and malformed input. An item is a tag byte and a size byte, or 0xFF, the tag and a
 * four-byte little-endian size, followed by the value; tag 0 ends the stream. Tables of cases hold
 * lambdas that take the writer or reader base class, so one case runs unchanged against several
 * implementations. For reading, a fixture puts the same bytes behind an in-memory reader, a stream
 * that returns short reads, or an outer item with tag 202. Reader failures are turned into
 * strings, so a table can name the exact message or expect success.
 */
#include "base/tagged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"

namespace adt {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the pieces in order, which lets a case spell out its header bytes literally and append a
// generated value.
Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Byte i is i * 7 + seed modulo 256, so Pattern(3, 1) is 1, 8, 15. Neighbouring bytes differ and
// the sequence repeats only after 256 bytes, which makes a dropped, repeated or shifted byte show
// up in a comparison. Different seeds keep blobs distinguishable.
Bytes Pattern(size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed);
  return b;
}

Bytes BufferBytes(const ByteBuffer& b) { return Bytes(b.Data(), b.Data() + b.Size()); }
Bytes WriterBytes(const MemoryTaggedWriter& w) { return Bytes(w.Data(), w.Data() + w.Size()); }

// An input stream over fixed bytes that hands out at most `chunk` bytes per Read.
class ChunkStream : public InputStream {
 public:
  // Holds its own bytes, so a temporary may be passed in. The chunk must be positive: with 0 the
  // first read would already look like the end of the data.
  ChunkStream(Bytes data, int32_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  // Gives the smallest of the request, the chunk and what is left. Ten bytes with a chunk of 3
  // come out as 3, 3, 3, 1 and then 0, and 0 tells the caller that the stream has ended.
  int32_t Read(void* buffer, int32_t n) override {
    const size_t take = std::min({size_t(n), size_t(chunk_), data_.size() - pos_});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (take) std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    ++reads_;
    return int32_t(take);
  }
  int reads_ = 0;

 private:
  Bytes data_;
  int32_t chunk_;
  size_t pos_ = 0;
};

// Runs f and turns a reader exception into its text. Other exception types pass through and fail
// the test by themselves.
template <typename F>
std::string ReaderError(F&& f) {
  try {
    f();
  } catch (const TaggedReaderException& e) {
    return e.what();
  }
  // A marker rather than an empty string, so success can be compared like any message and appears
  // readably in a failure.
  return "(no TaggedReaderException)";
}

// ---------------------------------------------------------------------------------------------
// Writers

struct WriteCase {
  const char* name;
  // Takes the base class, so the same call sequence can be replayed into different writers and
  // must give the same bytes.
  std::function<void(TaggedWriter&)> write;
  Bytes expected;
};

std::vector<WriteCase> WriteCases() {
  // Static because the lambdas use these blobs without capturing them and run after this function
  // has returned. 240 and 241 sit on either side of the switch from the short to the long header.
  static const Bytes b240 = Pattern(240), b241 = Pattern(241), b300 = Pattern(300);
  return {
      {"int", [](TaggedWriter& w) { w.WriteInt(1, 7); }, {0x01, 0x04, 0x07, 0x00, 0x00, 0x00}},
      {"negative int", [](TaggedWriter& w) { w.WriteInt(2, -2); }, {0x02, 0x04, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"double", [](TaggedWriter& w) { w.WriteDouble(3, -2.5); },
       {0x03, 0x08, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {"null text", [](TaggedWriter& w) { w.WriteText(4, nullptr); }, {0x04, 0x00}},
      {"cp1251 text", [](TaggedWriter& w) { w.WriteText(5, "Да"_w1251); }, {0x05, 0x02, 0xC4, 0xE0}},
      {"string keeps embedded zero",
       [](TaggedWriter& w) {
         String s;
         // The explicit length keeps the zero byte; taken as a C string the text would end after
         // the first letter.
         s.Assign("a\0b", 3);
         w.WriteString(6, s);
       },
       {0x06, 0x03, 'a', 0x00, 'b'}},
      {"view", [](TaggedWriter& w) { w.WriteView(7, StringView("abcd", 2)); }, {0x07, 0x02, 'a', 'b'}},
      {"240 bytes: short header", [](TaggedWriter& w) { w.WriteBytes(8, b240.data(), b240.size()); },
       Concat({{0x08, 0xF0}, b240})},
      {"241 bytes: long header", [](TaggedWriter& w) { w.WriteBytes(8, b241.data(), b241.size()); },
       Concat({{0xFF, 0x08, 0xF1, 0x00, 0x00, 0x00}, b241})},
      {"nested 300 bytes",
       [](TaggedWriter& w) {
         MemoryTaggedWriter inner;
         // The inner header carries 294 (0x126) and the outer one 300 (0x12C), so both levels need
         // the long form.
         inner.WriteBytes(9, b300.data(), 294);  // 6-byte header + 294 = 300
         w.WriteNested(inner);
       },
       Concat({{0xFF, 0xCA, 0x2C, 0x01, 0x00, 0x00}, {0xFF, 0x09, 0x26, 0x01, 0x00, 0x00},
               Bytes(b300.begin(), b300.begin() + 294)})},
      {"nested empty",
       [](TaggedWriter& w) {
         MemoryTaggedWriter inner;
         w.WriteNested(inner);
       },
       {0xCA, 0x00}},
      {"bytes of pieces",
       [](TaggedWriter& w) {
         // A part is a length and a pointer. The empty part with a null pointer adds nothing, and
         // the header carries the sum 2 + 0 + 1 = 3.
         const part pieces[] = {{2, "ab"}, {0, nullptr}, {1, "c"}};
         w.WriteBytesOf(9, pieces, 3);
         // No pieces at all still make an item: the tag followed by size 0.
         w.WriteBytesOf(3, pieces, 0);
       },
       {0x09, 0x03, 'a', 'b', 'c', 0x03, 0x00}},
      {"bytes of pieces past the short size",
       [](TaggedWriter& w) {
         static const Bytes b = Pattern(241);
         // Neither piece exceeds 240 by itself, but 200 + 41 = 241 does, so the header form has to
         // be chosen from the total.
         const part pieces[] = {{200, b.data()}, {41, b.data() + 200}};
         w.WriteBytesOf(9, pieces, 2);
       },
       Concat({{0xFF, 0x09, 0xF1, 0x00, 0x00, 0x00}, Pattern(241)})},
      {"raw parts",
       [](TaggedWriter& w) {
         // WriteParts adds no header. The two 0x01 bytes are passed through as they are, and the
         // expected output is just the three bytes given.
         const part parts[] = {{2, "\x01\x01"}, {0, nullptr}, {1, "x"}};
         w.WriteParts(parts, 3);
       },
       {0x01, 0x01, 'x'}},
  };
}

// A writer of its own kind: every byte comes through WriteRaw.
class RecordingWriter : public TaggedWriter {
 public:
  // Overrides nothing else, so headers and values built by the base class both arrive here and
  // their order is recorded.
  void WriteRaw(const void* data, uint32_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  }
  Bytes bytes;
};

TEST(TaggedWriter, GoldenBytesFromEveryWriter) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    // Each writer starts empty for each case, so the comparison covers the full output and not
    // merely its tail.
    RecordingWriter rw;
    c.write(rw);
    EXPECT_EQ(rw.bytes, c.expected);

    ByteBuffer buffer;
    TaggedBufferWriter bw(buffer);
    c.write(bw);
    EXPECT_EQ(BufferBytes(buffer), c.expected);

    MemoryTaggedWriter mw;
    c.write(mw);
    EXPECT_EQ(WriterBytes(mw), c.expected);
    EXPECT_EQ(mw.IsEmpty(), c.expected.empty());
  }
}

TEST(TaggedWriter, BufferWriterAppendsToWhatTheTargetHolds) {
  LocalBuffer buffer;
  // The target is filled before the writer is attached; its two bytes must stay in front of the
  // first item.
  buffer.Append("ab", 2);
  TaggedBufferWriter w(buffer);
  // An empty text gives tag and size 0, the same form as a null text in the table above.
  w.WriteText(1, "");
  w.WriteInt(2, 0x01020304);
  EXPECT_EQ(BufferBytes(buffer), (Bytes{'a', 'b', 0x01, 0x00, 0x02, 0x04, 0x04, 0x03, 0x02, 0x01}));
}

TEST(TaggedWriter, ValuesAboveTheSizeLimitAreRefusedWithoutWriting) {
  static const char byte = 'x';
  ByteBuffer buffer;
  TaggedBufferWriter bw(buffer);
  MemoryTaggedWriter mw;
  // The casts give the list a single element type; without them the two pointer types could not be
  // deduced to a common one.
  for (TaggedWriter* w : {static_cast<TaggedWriter*>(&bw), static_cast<TaggedWriter*>(&mw)}) {
    // Nothing is read from the (too short) data before the size is checked.
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { w->WriteBytes(1, &byte, 0x80000000ull); },
             [&] { w->WriteBytes(1, &byte, ~0ull); },
             [&] { w->WriteView(1, StringView(&byte, 0x80000000ull)); },
         }) {
      try {
        write();
        // The message is checked as well as the exception type, so the try block is written out
        // and reaching this line is the failure.
        ADD_FAILURE() << "no exception";
      } catch (const TaggedWriterException& e) {
        EXPECT_STREQ(e.what(), "Tag size too long");
      }
    }
  }
  // Still zero after all the refused calls, so not even a header was written before the size was
  // rejected.
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_TRUE(mw.IsEmpty());
}

// Tag 0 would end the stream for every reader and 255 would read as a long header.
TEST(TaggedWriter, OnlyTags1To254AreWritten) {
  // Longer than 240 bytes, so the tag check is also exercised where the long header would be used.
  static const Bytes big = Pattern(300);
  const std::function<void(TaggedWriter&, uint8_t)> writes[] = {
      [](TaggedWriter& w, uint8_t tag) { w.WriteInt(tag, 7); },
      [](TaggedWriter& w, uint8_t tag) { w.WriteDouble(tag, 1.5); },
      [](TaggedWriter& w, uint8_t tag) { w.WriteText(tag, "abc"); },
      [](TaggedWriter& w, uint8_t tag) { w.WriteString(tag, String("abc")); },
      [](TaggedWriter& w, uint8_t tag) { w.WriteView(tag, StringView("abc", 3)); },
      [](TaggedWriter& w, uint8_t tag) { w.WriteBytes(tag, big.data(), big.size()); },
  };
  for (const auto& write : writes) {
    ByteBuffer buffer;
    TaggedBufferWriter bw(buffer);
    MemoryTaggedWriter mw;
    RecordingWriter rw;
    for (TaggedWriter* w : {static_cast<TaggedWriter*>(&bw), static_cast<TaggedWriter*>(&mw),
                            static_cast<TaggedWriter*>(&rw)}) {
      for (uint8_t tag : {uint8_t(0), uint8_t(255)}) {
        try {
          write(*w, tag);
          ADD_FAILURE() << "tag " << int(tag) << " written";
        } catch (const TaggedWriterException& e) {
          EXPECT_EQ(std::string(e.what()), "Invalid tag [need:1..254, but:" + std::to_string(tag) + "]");
        }
      }
    }
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_TRUE(mw.IsEmpty());
    EXPECT_TRUE(rw.bytes.empty());
    // The two ends of the valid range must be accepted and read back, which catches a check that
    // is off by one.
    for (uint8_t tag : {uint8_t(1), uint8_t(254)}) {
      write(bw, tag);
      TaggedBufferReader r(buffer.Data(), buffer.Size());
      EXPECT_EQ(r.NextTag(), tag);
      // Empties the buffer for the next tag; otherwise the reader for 254 would start at the item
      // written with tag 1.
      buffer.SetSize(0);
    }
  }
}

// The header and the value are written separately, so growth may happen at either one. The
// expected capacities follow the formula n + 2 * used + 256, applied at the write that does not
// fit.
TEST(MemoryTaggedWriter, GrowsToNPlusTwiceUsedPlus256) {
  MemoryTaggedWriter w;
  EXPECT_EQ(w.Capacity(), 0u);
  w.WriteInt(1, 1);  // header 2 bytes: 2 + 0 + 256; the value fits
  EXPECT_EQ(w.Capacity(), 258u);
  const Bytes big = Pattern(300);
  w.WriteBytes(2, big.data(), big.size());  // header fits (12 used); 300 + 2 * 12 + 256
  EXPECT_EQ(w.Capacity(), 580u);
  // 6 bytes for the int item, 6 for the long header and 300 for the value.
  EXPECT_EQ(w.Size(), 312u);
}

TEST(MemoryTaggedWriter, RefusesToGrowPastTheNestableSizeAndKeepsItsBytes) {
  MemoryTaggedWriter w;
  w.WriteInt(1, 7);
  static const char byte = 0;
  // 6 + 0x7FFFFFFF bytes could never be nested; the 32-bit growth would wrap.
  EXPECT_THROW(w.WriteRaw(&byte, 0x7FFFFFFF), TaggedWriterException);
  // In 32 bits 6 + 0xFFFFFFFF wraps to 5, which would seem to fit in the block. The refusal must
  // come before that sum is relied on and before the one-byte source is read.
  EXPECT_THROW(w.WriteRaw(&byte, 0xFFFFFFFF), TaggedWriterException);
  EXPECT_EQ(WriterBytes(w), (Bytes{0x01, 0x04, 0x07, 0x00, 0x00, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Readers

TEST(TaggedReader, ErrorTexts) {
  EXPECT_EQ(ReaderError([] { ThrowTagStreamEof(); }), "Tag stream unexpected eof");
  EXPECT_EQ(ReaderError([] { ThrowInvalidTag(202, 255); }), "Invalid tag [need:202, but:255]");
  EXPECT_EQ(ReaderError([] { ThrowInvalidTagSize(3, 8, 4); }), "Invalid tag size(3) [need:8, but:4]");
  // Both values are at the top of their types: the tag must print as a number rather than a
  // character, and the size as unsigned rather than -1.
  EXPECT_EQ(ReaderError([] { ThrowInvalidTagSize(255, 0, 4294967295u); }),
            "Invalid tag size(255) [need:0, but:4294967295]");
}

// Each reader kind over the same bytes.
enum class Kind { Buffer, Special, Stream1, Stream3, StreamBig, Nested };
const Kind kKinds[] = {Kind::Buffer, Kind::Special, Kind::Stream1, Kind::Stream3, Kind::StreamBig, Kind::Nested};
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Buffer: return "buffer";
    case Kind::Special: return "special buffer";
    case Kind::Stream1: return "stream, 1 byte per read";
    case Kind::Stream3: return "stream, 3 bytes per read";
    case Kind::StreamBig: return "stream, 5000 bytes per read";
    case Kind::Nested: return "nested";
  }
  return "?";
}

// Owns a reader of the given kind over data (and whatever the reader needs to live).
struct ReaderFixture {
  // Copies the data first, since the readers below are handed pointers into this member and the
  // caller's vector may be a temporary.
  ReaderFixture(Kind kind, const Bytes& data) : bytes(data) {
    switch (kind) {
      case Kind::Buffer: reader = std::make_unique<TaggedBufferReader>(bytes.data(), bytes.size()); break;
      case Kind::Special: reader = std::make_unique<SpecialTaggedBufferReader>(bytes.data(), bytes.size()); break;
      case Kind::Stream1:
      case Kind::Stream3:
      case Kind::StreamBig:
        // One byte per read splits even the headers, three bytes split items at uneven places, and
        // 5000 delivers the small cases in one read.
        stream = std::make_unique<ChunkStream>(bytes, kind == Kind::Stream1 ? 1 : kind == Kind::Stream3 ? 3 : 5000);
        reader = std::make_unique<StreamTaggedReader>(*stream);
        break;
      case Kind::Nested: {
        // The data as the value of a tag-202 item of an outer stream.
        MemoryTaggedWriter w;
        // Written as plain bytes under tag 202, which makes the outer stream a single nested item.
        // Empty data still gives an item, CA 00.
        w.WriteBytes(kNestedTag, bytes.data(), bytes.size());
        outerBytes.assign(w.Data(), w.Data() + w.Size());
        outer = std::make_unique<TaggedBufferReader>(outerBytes.data(), outerBytes.size());
        // The nested reader needs the outer one positioned on the tag-202 header before it loads
        // the value.
        EXPECT_EQ(outer->NextTag(), kNestedTag);
        reader = std::make_unique<MemoryTaggedReader>(*outer);
        break;
      }
    }
  }
  // Members are destroyed in reverse order, so the readers go before the stream and the bytes they
  // were built over. Keep the readers declared last.
  Bytes bytes, outerBytes;
  std::unique_ptr<ChunkStream> stream;
  std::unique_ptr<TaggedReader> outer;
  std::unique_ptr<TaggedReader> reader;
};

struct ReadCase {
  const char* name;
  Bytes data;
  std::function<void(TaggedReader&)> read;  // throws on the error under test
  const char* error;                          // null: read must succeed
};

std::vector<ReadCase> ReadCases() {
  return {
      {"empty block ends at once", {}, [](TaggedReader& r) { EXPECT_EQ(r.NextTag(), 0); }, nullptr},
      {"tag 0 ends although bytes follow", {0x00, 0x05, 1, 2, 3, 4, 5, 6},
       [](TaggedReader& r) { EXPECT_EQ(r.NextTag(), 0); }, nullptr},
      {"after a tag-0 end the reader stays at the end", {0x00, 0x02, 0xAA, 0xBB, 0x01, 0x04, 7, 0, 0, 0},
       [](TaggedReader& r) {
         // The end must be remembered. A reader that took 00 02 for an ordinary item would skip AA
         // BB on the second call and report tag 1.
         EXPECT_EQ(r.NextTag(), 0);
         EXPECT_EQ(r.NextTag(), 0);
         EXPECT_EQ(r.NextTag(), 0);
       },
       nullptr},
      {"a long header with tag 0 ends too", Concat({{0xFF, 0x00, 0x04, 0, 0, 0, 1, 2, 3, 4}, {0x01, 0x00}}),
       [](TaggedReader& r) {
         // The header declares four value bytes, with an item of tag 1 behind them. Skipping that
         // value on the next call would wrongly bring the item up.
         EXPECT_EQ(r.NextTag(), 0);
         EXPECT_EQ(r.NextTag(), 0);
       },
       nullptr},
      {"after the data ends the reader stays at the end", {0x01, 0x00},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 1);
         EXPECT_EQ(r.NextTag(), 0);
         EXPECT_EQ(r.NextTag(), 0);
       },
       nullptr},
      {"short header with a size above 240 is accepted", Concat({{0x09, 0xFA}, Pattern(250), {0x01, 0x00}}),
       [](TaggedReader& r) {
         // The writers switch to the long form above 240, but a size byte of 250 is still read as
         // a size. The item after it shows that exactly 250 bytes were passed over.
         EXPECT_EQ(r.NextTag(), 9);
         EXPECT_EQ(r.Size(), 250u);
         EXPECT_EQ(r.NextTag(), 1);
         EXPECT_EQ(r.NextTag(), 0);
       },
       nullptr},
      {"NextTag twice skips the value", {0x01, 0x04, 1, 2, 3, 4, 0x02, 0x04, 7, 0, 0, 0},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 1);
         // The first value was never read, so this call has to step over its four bytes before
         // decoding the next header.
         EXPECT_EQ(r.NextTag(), 2);
         EXPECT_EQ(r.ReadInt(), 7);
         EXPECT_EQ(r.NextTag(), 0);
       },
       nullptr},
      {"ReadValue reads the header when none is pending", {0x02, 0x04, 7, 0, 0, 0},
       [](TaggedReader& r) {
         // There was no NextTag before this, so the read decodes the header itself and Tag is
         // valid afterwards.
         EXPECT_EQ(r.ReadInt(), 7);
         EXPECT_EQ(r.Tag(), 2);
       },
       nullptr},
      // Items with room after them: the buffer readers leave short headers in place until a read.
      {"a header left in place answers Tag, Size and Pending and every read",
       Concat({{0x01, 0x04, 7, 0, 0, 0, 0x04, 0x02, 'h', 'i', 0x05, 0x08},
               {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},  // 1.5
               {0xCA, 0x02, 0x01, 0x00, 0x06, 0x01, 'z', 0x01, 0x04, 9, 0, 0, 0},
               {0, 0, 0, 0, 0, 0}}),
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 1);
         EXPECT_EQ(r.Tag(), 1);
         EXPECT_EQ(r.Size(), 4u);
         // Pending means a header has been announced and its value not yet consumed; the read
         // below clears it.
         EXPECT_TRUE(r.Pending());
         EXPECT_EQ(r.ReadInt(), 7);
         EXPECT_FALSE(r.Pending());
         EXPECT_EQ(r.NextTag(), 4);
         String s;
         r.ReadString(s);
         EXPECT_EQ(s, String("hi"));
         EXPECT_EQ(r.NextTag(), 5);
         EXPECT_EQ(r.ReadDouble(), 1.5);
         EXPECT_EQ(r.NextTag(), kNestedTag);
         // The nested value is the two bytes 01 00, itself a stream with one empty item of tag 1.
         // Loading it consumes the outer item, so the outer reader goes on with tag 6.
         MemoryTaggedReader inner(r);
         EXPECT_EQ(inner.NextTag(), 1);
         EXPECT_EQ(inner.Size(), 0u);
         EXPECT_EQ(inner.NextTag(), 0);
         EXPECT_EQ(r.NextTag(), 6);
         r.SkipValue();
         // SkipValue has used up the item with tag 6, so no header is pending and ReadInt decodes
         // the next one, tag 1.
         EXPECT_EQ(r.ReadInt(), 9);
         EXPECT_EQ(r.Tag(), 1);
         EXPECT_EQ(r.NextTag(), 0);
         EXPECT_EQ(r.NextTag(), 0);
       },
       nullptr},
      {"an int of another size with room after it", {0x03, 0x02, 1, 2, 0, 0, 0, 0, 0, 0},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 3);
         r.ReadInt();
       },
       "Invalid tag size(3) [need:4, but:2]"},
      {"a double of another size with room after it", {0x03, 0x04, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 3);
         r.ReadDouble();
       },
       "Invalid tag size(3) [need:8, but:4]"},
      {"value cut short", {0x01, 0x04, 0x07, 0x00, 0x00},
       [](TaggedReader& r) {
         // The header is complete and declares the right size, so NextTag succeeds; only the read
         // finds three bytes where four were promised.
         EXPECT_EQ(r.NextTag(), 1);
         r.ReadInt();
       },
       "Tag stream unexpected eof"},
      {"wrong value size", {0x03, 0x04, 1, 2, 3, 4},
       [](TaggedReader& r) {
         // Here the item ends with the data, unlike the similar case above. The size mismatch must
         // be reported the same way with no room behind the value.
         EXPECT_EQ(r.NextTag(), 3);
         r.ReadDouble();
       },
       "Invalid tag size(3) [need:8, but:4]"},
      {"lone 0xFF", {0xFF}, [](TaggedReader& r) { r.NextTag(); }, "Tag stream unexpected eof"},
      {"long header cut short", {0xFF, 0x01, 0x10, 0x00}, [](TaggedReader& r) { r.NextTag(); },
       "Tag stream unexpected eof"},
      {"short header cut short", {0x01, 0x01, 'x', 0x05}, [](TaggedReader& r) {
         // Data that stops after a whole item is a normal end, but a tag without its size byte is
         // an error.
         EXPECT_EQ(r.NextTag(), 1);
         r.NextTag();
       },
       "Tag stream unexpected eof"},
      {"size 0xFFFFFFFF at the end: skip", {0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 1);
         // The header alone is valid and its size is reported as it stands. The failure belongs to
         // the skip, where adding this size to a position could wrap in 32 bits.
         EXPECT_EQ(r.Size(), 0xFFFFFFFFu);
         r.NextTag();
       },
       "Tag stream unexpected eof"},
      {"size 0xFFFFFFFF at the end: text", {0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       [](TaggedReader& r) {
         String s;
         r.ReadString(s);
       },
       "Tag stream unexpected eof"},
      {"size 0x7FFFFFFF at the end: nested", {0xFF, 0xCA, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), kNestedTag);
         // The loading happens in the constructor, so the declared two gigabytes must end in the
         // eof error when a single byte arrives.
         MemoryTaggedReader inner(r);
       },
       "Tag stream unexpected eof"},
      {"nested needs tag 202", {0x01, 0x01, 'x'},
       [](TaggedReader& r) {
         EXPECT_EQ(r.NextTag(), 1);
         MemoryTaggedReader inner(r);
       },
       "Invalid tag [need:202, but:1]"},
  };
}

TEST(TaggedReader, EdgeCasesInEveryReader) {
  for (const ReadCase& c : ReadCases()) {
    for (Kind kind : kKinds) {
      SCOPED_TRACE(std::string(c.name) + " / " + KindName(kind));
      // A fresh reader for each pair, because a case consumes its input and may leave the reader
      // at its end or failed.
      ReaderFixture f(kind, c.data);
      const std::string error = ReaderError([&] { c.read(*f.reader); });
      EXPECT_EQ(error, c.error ? c.error : "(no TaggedReaderException)");
    }
  }
}

// A value is handed out in place only when the reader holds all of it; otherwise nothing is
// consumed and the usual reads still get it.
TEST(TaggedReader, BufferedValuesAreTakenOnlyWhenWhole) {
  const Bytes data = Concat({{2, 3, 'a', 'b', 'c'}, {0xFF, 4, 2, 0, 0, 0, 'd', 'e'}, {5, 0}, {3, 4, 9, 0, 0, 0}, {6, 1, 'z'}});
  const std::pair<uint8_t, std::string> texts[] = {{2, "abc"}, {4, "de"}, {5, ""}};
  for (Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    ReaderFixture f(kind, data);
    TaggedReader& r = *f.reader;
    // These kinds have the complete data in memory. For the stream kinds it depends on what the
    // last refill brought in.
    const bool whole = kind == Kind::Buffer || kind == Kind::Special || kind == Kind::Nested;
    for (const auto& [tag, text] : texts) {
      ASSERT_EQ(r.NextTag(), tag);
      uint32_t n = 12345;
      const uint8_t* value = r.TakeBufferedValue(n);
      // Only the short-header item with plenty of data behind it must be available in place. For
      // the long header and the empty value either answer is accepted, provided the text comes out
      // right.
      if (tag == 2 && whole) {
        EXPECT_NE(value, nullptr);
      }
      if (value) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), n), text);
      } else {
        String s;
        // A null answer must have left the item pending, so the ordinary read still gets the full
        // text.
        r.ReadString(s);
        EXPECT_EQ(std::string(s.Text(), size_t(s.Length())), text);
      }
    }
    ASSERT_EQ(r.NextTag(), 3);
    EXPECT_EQ(r.ReadInt(), 9);
    ASSERT_EQ(r.NextTag(), 6);
    uint32_t n = 0;
    EXPECT_EQ(r.TakeBufferedValue(n), nullptr);  // 3 bytes left: the header is not kept in place
    String last;
    r.ReadString(last);
    EXPECT_EQ(last, String("z"));
    EXPECT_EQ(r.NextTag(), 0);
    EXPECT_EQ(r.NextTag(), 0);
  }
}

// After any read, Tag and Size name the item read, whichever path read it: the buffered value
// behind a header left in place as much as a header decoded first. An error raised after the
// read (a text of a length it cannot have) names that tag, never the one before.
TEST(TaggedReader, ReadsKeepTheTagAndSizeOfTheItemRead) {
  struct Read {
    const char* name;
    // The size put in the header of item 11. It must suit the read: 4 for an int and 8 for a
    // double, or the read would throw.
    uint32_t size;
    std::function<void(TaggedReader&)> read;
  };
  const Read reads[] = {
      {"ReadValue", 3, [](TaggedReader& r) { uint8_t b[3]; r.ReadValue(b, 3); }},
      {"ReadInt", 4, [](TaggedReader& r) { r.ReadInt(); }},
      {"ReadDouble", 8, [](TaggedReader& r) { r.ReadDouble(); }},
      {"ReadString", 5, [](TaggedReader& r) { String s; r.ReadString(s); EXPECT_EQ(s.Length(), 5); }},
      {"ReadString, empty", 0, [](TaggedReader& r) { String s; r.ReadString(s); EXPECT_EQ(s.Length(), 0); }},
      {"SkipValue", 7, [](TaggedReader& r) { r.SkipValue(); }},
      {"TakeBufferedValue", 1,
       [](TaggedReader& r) {
         uint32_t n = 0;
         // Whether the value is available in place depends on the reader kind, so a refusal falls
         // back to skipping and the checks afterwards hold either way.
         if (!r.TakeBufferedValue(n)) r.SkipValue();
       }},
  };
  for (const Read& c : reads) {
    // An item read the general way (a long header) first, then item 11, then one more item.
    const Bytes data = Concat({{0xFF, 3, 4, 0, 0, 0, 9, 0, 0, 0}, {11, uint8_t(c.size)}, Pattern(c.size, 1),
                               {1, 4, 7, 0, 0, 0}});
    for (Kind kind : kKinds) {
      SCOPED_TRACE(std::string(c.name) + " / " + KindName(kind));
      ReaderFixture f(kind, data);
      TaggedReader& r = *f.reader;
      ASSERT_EQ(r.NextTag(), 3);
      // Leaves tag 3 behind, so a read that fails to record its own item would show that old tag
      // below.
      EXPECT_EQ(r.ReadInt(), 9);
      ASSERT_EQ(r.NextTag(), 11);
      c.read(r);
      EXPECT_FALSE(r.Pending());
      EXPECT_EQ(r.Tag(), 11);
      EXPECT_EQ(r.Size(), c.size);
      // Reaching the next item shows that the read consumed exactly its declared size.
      ASSERT_EQ(r.NextTag(), 1);
      EXPECT_EQ(r.ReadInt(), 7);
      EXPECT_EQ(r.Tag(), 1);
      EXPECT_EQ(r.Size(), 4u);
    }
  }
}

// A user that refills a new buffer reader itself (to look at the bytes first) reads them all.
TEST(TaggedBufferReader, RefillBeforeReadingKeepsTheBlock) {
  const Bytes data = {1, 4, 7, 0, 0, 0, 2, 1, 'x'};
  TaggedBufferReader r(data.data(), data.size());
  // Happens before the first NextTag. If it discarded the block, the next call would return 0
  // instead of 1.
  r.Refill();
  ASSERT_EQ(r.NextTag(), 1);
  EXPECT_EQ(r.ReadInt(), 7);
  ASSERT_EQ(r.NextTag(), 2);
  String s;
  r.ReadString(s);
  EXPECT_EQ(s, String("x"));
  EXPECT_EQ(r.NextTag(), 0);
}

// A memory reader loaded again after it read a stream to its end reads the new stream whole.
TEST(MemoryTaggedReader, ReadsEveryLoadToItsEnd) {
  MemoryTaggedWriter first, second;
  first.WriteInt(1, 11);
  second.WriteText(2, "next");
  second.WriteInt(3, 33);
  ByteBuffer buffer;
  TaggedBufferWriter w(buffer);
  w.WriteNested(first);
  w.WriteNested(second);
  w.WriteNested(MemoryTaggedWriter());
  TaggedBufferReader outer(buffer.Data(), buffer.Size());
  // Starts without data and is reused for three loads, so state left by one stream could affect
  // the next.
  MemoryTaggedReader inner;
  ASSERT_EQ(outer.NextTag(), kNestedTag);
  inner.Load(outer);
  EXPECT_EQ(inner.NextTag(), 1);
  EXPECT_EQ(inner.ReadInt(), 11);
  EXPECT_EQ(inner.NextTag(), 0);
  // The reader is now firmly at its end. The following Load must undo that, or the second stream
  // would appear empty.
  EXPECT_EQ(inner.NextTag(), 0);
  ASSERT_EQ(outer.NextTag(), kNestedTag);
  inner.Load(outer);
  EXPECT_EQ(inner.NextTag(), 2);
  String s;
  inner.ReadString(s);
  EXPECT_EQ(s, String("next"));
  EXPECT_EQ(inner.NextTag(), 3);
  EXPECT_EQ(inner.ReadInt(), 33);
  EXPECT_EQ(inner.NextTag(), 0);
  ASSERT_EQ(outer.NextTag(), kNestedTag);
  // The third stream is empty, so nothing of the second may remain readable after this load.
  inner.Load(outer);
  EXPECT_EQ(inner.NextTag(), 0);
  inner.Clear();
  EXPECT_EQ(inner.NextTag(), 0);
  EXPECT_EQ(outer.NextTag(), 0);
}

TEST(StreamTaggedReader, ItemSplitAcrossRefillsOfThreeBytes) {
  // Full reads give 01 04 07, then 00 00 00, then 02 02 'h', then 'i', so both values are split
  // between reads.
  ChunkStream stream({0x01, 0x04, 0x07, 0x00, 0x00, 0x00, 0x02, 0x02, 'h', 'i'}, 3);
  StreamTaggedReader r(stream);
  EXPECT_EQ(r.NextTag(), 1);  // refill of 01 04 07: the value starts in the buffer
  EXPECT_EQ(r.ReadInt(), 7);
  EXPECT_EQ(r.NextTag(), 2);
  String s;
  r.ReadString(s);
  EXPECT_EQ(s, String("hi"));
  EXPECT_EQ(r.NextTag(), 0);
}

TEST(MemoryTaggedReader, SmallNestedStreamsStayInline) {
  // 4096 is the largest length that stays inline, so the boundary itself is covered.
  for (uint32_t n : {0u, 1u, 4096u}) {
    SCOPED_TRACE(n);
    ByteBuffer buffer;
    TaggedBufferWriter w(buffer);
    const Bytes value = Pattern(n);
    w.WriteBytes(kNestedTag, value.data(), value.size());
    TaggedBufferReader outer(buffer.Data(), buffer.Size());
    ASSERT_EQ(outer.NextTag(), kNestedTag);
    MemoryTaggedReader inner(outer);
    EXPECT_FALSE(inner.OnHeap());
    EXPECT_EQ(inner.HeapCapacity(), 0u);
    EXPECT_EQ(Bytes(inner.Data(), inner.Data() + inner.LoadedLength()), value);
    EXPECT_EQ(outer.NextTag(), 0);
  }
}

TEST(MemoryTaggedReader, LargeNestedStreamsGoToAnExactHeapBlockThatIsReused) {
  const Bytes big = Pattern(5000, 1), bigger = Pattern(70000, 2), smaller = Pattern(4500, 3);
  ByteBuffer buffer;
  TaggedBufferWriter w(buffer);
  w.WriteBytes(kNestedTag, big.data(), big.size());
  w.WriteBytes(kNestedTag, bigger.data(), bigger.size());
  w.WriteBytes(kNestedTag, smaller.data(), smaller.size());
  // Through a stream the 70000 bytes are not buffered in one piece and the block grows as they arrive.
  for (bool viaStream : {false, true}) {
    SCOPED_TRACE(viaStream);
    ChunkStream stream(BufferBytes(buffer), 700);
    TaggedBufferReader block(buffer.Data(), buffer.Size());
    std::unique_ptr<StreamTaggedReader> streamReader;
    TaggedReader* outer = &block;
    // The unique_ptr outside the condition keeps the stream reader alive while the plain pointer
    // is used.
    if (viaStream) outer = (streamReader = std::make_unique<StreamTaggedReader>(stream)).get();

    // New for each pass, so the capacities start from nothing and the first load has to allocate.
    MemoryTaggedReader inner;
    // The second number is the capacity expected after the load. 5000 and 70000 each need a larger
    // block; 4500 is above the inline limit but fits the existing block, which stays at 70000.
    const std::pair<const Bytes*, uint32_t> loads[] = {{&big, 5000}, {&bigger, 70000}, {&smaller, 70000}};
    for (const auto& [value, capacity] : loads) {
      ASSERT_EQ(outer->NextTag(), kNestedTag);
      inner.Load(*outer);
      EXPECT_TRUE(inner.OnHeap());
      EXPECT_EQ(inner.HeapCapacity(), capacity);
      EXPECT_EQ(Bytes(inner.Data(), inner.Data() + inner.LoadedLength()), *value);
    }
    EXPECT_EQ(outer->NextTag(), 0);
  }
}

TEST(TaggedReader, LongTextThroughAStreamArrivesWhole) {
  // Larger than the first piece a reader claims for a value it does not hold.
  const Bytes text = Pattern(200000, 5);
  ByteBuffer buffer;
  TaggedBufferWriter w(buffer);
  w.WriteBytes(1, text.data(), text.size());
  // A small item behind the long one shows that the reader stopped exactly at the end of the text.
  w.WriteInt(2, 9);
  ChunkStream stream(BufferBytes(buffer), 4096);
  StreamTaggedReader r(stream);
  ASSERT_EQ(r.NextTag(), 1);
  String s;
  r.ReadString(s);
  // Must stop the test on a mismatch, since the memcmp below reads text.size() bytes. The text
  // contains zero bytes, so a C string comparison would end early.
  ASSERT_EQ(size_t(s.Length()), text.size());
  EXPECT_EQ(std::memcmp(s.Text(), text.data(), text.size()), 0);
  EXPECT_EQ(r.NextTag(), 2);
  EXPECT_EQ(r.ReadInt(), 9);
}

// A mixed stream written by either writer reads back the same through every reader.
void WriteMixed(TaggedWriter& w) {
  const Bytes blob = Pattern(3000, 9);
  w.WriteInt(1, -123456789);
  w.WriteDouble(2, 3.25);
  w.WriteText(3, "Привет"_w1251);
  w.WriteText(4, nullptr);
  w.WriteBytes(5, blob.data(), blob.size());
  w.WriteInt(250, 1);  // unknown to the reader: skipped
  // The inner stream uses tags 1 and 2 again: tags have meaning only within their own stream.
  MemoryTaggedWriter inner;
  inner.WriteInt(1, 42);
  inner.WriteText(2, "inner");
  w.WriteNested(inner);
  // Negative zero differs from zero only in its sign bit, so it checks that the double's bits
  // survive.
  w.WriteDouble(6, -0.0);
}

void ReadMixed(TaggedReader& r) {
  const Bytes blob = Pattern(3000, 9);
  String s;
  int seen = 0;
  // Tag 0 is false, so the loop stops at the end of the stream.
  while (uint8_t tag = r.NextTag()) {
    ++seen;
    // Tag 250 matches no case and its value stays unread; the next NextTag steps over it.
    switch (tag) {
      case 1: EXPECT_EQ(r.ReadInt(), -123456789); break;
      case 2: EXPECT_EQ(r.ReadDouble(), 3.25); break;
      case 3: r.ReadString(s); EXPECT_EQ(s, String("Привет"_w1251)); break;
      case 4: r.ReadString(s); EXPECT_TRUE(s.IsEmpty()); break;
      case 5: {
        // Size is taken from the pending header before the value is read, so the block has exactly
        // the right length.
        Bytes got(r.Size());
        r.ReadValue(got.data(), uint32_t(got.size()));
        EXPECT_EQ(got, blob);
        break;
      }
      case kNestedTag: {
        MemoryTaggedReader inner(r);
        EXPECT_EQ(inner.NextTag(), 1);
        EXPECT_EQ(inner.ReadInt(), 42);
        EXPECT_EQ(inner.NextTag(), 2);
        inner.ReadString(s);
        EXPECT_EQ(s, String("inner"));
        EXPECT_EQ(inner.NextTag(), 0);
        break;
      }
      case 6: {
        const double d = r.ReadDouble();
        // 0.0 == -0.0 is true, so the sign has to be tested separately.
        EXPECT_TRUE(d == 0.0 && std::signbit(d));
        break;
      }
    }
  }
  // Counts the eight items written, the skipped one included, so a reader that ends early fails
  // even if the values it saw were right.
  EXPECT_EQ(seen, 8);
}

TEST(TaggedStream, MixedRoundTripThroughEveryWriterAndReader) {
  ByteBuffer buffer;
  TaggedBufferWriter bw(buffer);
  WriteMixed(bw);
  MemoryTaggedWriter mw;
  WriteMixed(mw);
  // Once the two writers are known to agree, reading back one of the outputs is enough for both.
  ASSERT_EQ(BufferBytes(buffer), WriterBytes(mw));
  for (Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    ReaderFixture f(kind, BufferBytes(buffer));
    ReadMixed(*f.reader);
  }
}

}  // namespace
}  // namespace adt
