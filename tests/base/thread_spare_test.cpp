// The blocks a thread keeps between requests: each goes to one user at a time, comes back
// empty, stays with its own thread, and a block above the cap is not kept.
#include "base/thread_spare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/sqlgen/small_stack.h"

namespace {

// Runs f on a new thread with the stack of a Java thread and waits for it to end.
void OnThread(const std::function<void()>& f) { sqlgen::test::RunOnStack(sqlgen::test::kJavaThreadStack, f); }

TEST(ScratchBufferTest, ComesBackEmptyWithItsBlockAndNestedUsersGetTheirOwn) {
  const uint8_t* kept = nullptr;
  {
    adt::ScratchBuffer outer;
    outer->Append("abcdef", 6);
    outer->Reserve(8192);
    kept = outer->Data();
    {
      // A nested use on the same thread (a request started from inside a request) must not
      // share the outer one's bytes.
      adt::ScratchBuffer inner;
      EXPECT_NE(&*inner, &*outer);
      inner->Append("xyz", 3);
      EXPECT_EQ(std::memcmp(outer->Data(), "abcdef", 6), 0);
    }
    EXPECT_EQ(outer->Size(), 6u);
  }
  adt::ScratchBuffer again;
  EXPECT_EQ(again->Size(), 0u);
  EXPECT_EQ(again->Data(), kept);
  EXPECT_GE(again->Capacity(), 8192u);
}

TEST(ScratchBufferTest, IsGivenBackWhenItsUserThrows) {
  const uint8_t* kept = nullptr;
  try {
    adt::ScratchBuffer b;
    b->Reserve(4096);
    kept = b->Data();
    b->Append("x", 1);
    throw std::runtime_error("request failed");
  } catch (const std::runtime_error&) {
  }
  adt::ScratchBuffer b;
  EXPECT_EQ(b->Data(), kept);
  EXPECT_EQ(b->Size(), 0u);
}

TEST(ScratchBufferTest, AnOversizedBlockIsNotKeptAndMoreUsersThanKeptBuffersWork) {
  {
    adt::ScratchBuffer b;
    b->Reserve(adt::kKeptBytes + 1);
  }
  {
    adt::ScratchBuffer b;
    EXPECT_LE(b->Capacity(), adt::kKeptBytes);
  }
  std::vector<std::unique_ptr<adt::ScratchBuffer>> many;
  for (int i = 0; i < 10; ++i) {
    many.push_back(std::make_unique<adt::ScratchBuffer>());
    (*many.back())->Append(std::to_string(i).c_str(), 1);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*many[size_t(i)])->Data()[0], uint8_t('0' + i));
}

TEST(SpareVectorTest, ALargeBlockGoesToTheNextUserOfTheThreadOnly) {
  std::vector<std::string> first;
  adt::ReserveFromSpare(first, 200);
  first.assign(150, "text");
  const std::string* block = first.data();
  adt::KeepSpare(first);
  EXPECT_TRUE(first.empty());

  const std::string* seen = nullptr;
  OnThread([&] {
    std::vector<std::string> other;
    adt::ReserveFromSpare(other, 100);
    seen = other.data();
    adt::KeepSpare(other);  // kept by that thread until it ends
  });
  EXPECT_NE(seen, block);  // the spare belongs to the thread that kept it

  std::vector<std::string> small;
  adt::ReserveFromSpare(small, 4);  // small lists take their room from the heap
  EXPECT_NE(small.data(), block);
  std::vector<std::string> second;
  adt::ReserveFromSpare(second, 120);
  EXPECT_EQ(second.data(), block);
  EXPECT_GE(second.capacity(), 200u);
  EXPECT_TRUE(second.empty());
  // Taken out, it is no longer there for a third.
  std::vector<std::string> third;
  adt::ReserveFromSpare(third, 120);
  EXPECT_NE(third.data(), block);
  adt::KeepSpare(third);
  adt::KeepSpare(second);
}

TEST(SpareVectorTest, AnEmptyListTakesTheLargestKeptBlockAndAnOversizedOneIsNotKept) {
  std::vector<int> large, larger, huge;
  large.reserve(2000);
  larger.reserve(4000);
  huge.reserve(adt::kKeptBytes / sizeof(int) + 1);
  const int* block = larger.data();
  const int* hugeBlock = huge.data();
  adt::KeepSpare(huge);
  adt::KeepSpare(large);
  adt::KeepSpare(larger);
  std::vector<int> taker;
  adt::TakeSpare(taker);
  EXPECT_EQ(taker.data(), block);
  EXPECT_TRUE(taker.empty());
  std::vector<int> next;
  adt::TakeSpare(next);
  EXPECT_NE(next.data(), hugeBlock);
  EXPECT_LE(next.capacity() * sizeof(int), adt::kKeptBytes);
  adt::KeepSpare(taker);
  adt::KeepSpare(next);
}

TEST(SpareBlockTest, TheLargestBlockWithinTheCapIsKept) {
  size_t size = 0;
  void* a = adt::TakeSpareBlock(16384, size);
  EXPECT_GE(size, 16384u);
  adt::GiveSpareBlock(a, size);
  void* b = adt::TakeSpareBlock(1000, size);
  EXPECT_EQ(b, a);
  EXPECT_GE(size, 16384u);
  void* c = adt::TakeSpareBlock(1000, size);  // none kept now
  EXPECT_NE(c, a);
  EXPECT_EQ(size, 1000u);
  adt::GiveSpareBlock(b, 16384);
  adt::GiveSpareBlock(c, 1000);  // smaller: freed
  void* d = adt::TakeSpareBlock(32768, size);  // the kept one is too small: a new one
  EXPECT_EQ(size, 32768u);
  adt::GiveSpareBlock(d, size);
  void* e = adt::TakeSpareBlock(adt::kKeptBytes + 1, size);
  adt::GiveSpareBlock(e, size);  // over the cap: freed, the 32 KB one stays
  void* f = adt::TakeSpareBlock(100, size);
  EXPECT_EQ(size, 32768u);
  adt::GiveSpareBlock(f, size);
}

TEST(LentBuilderBlockTest, TheStatementBlockIsLentAgainEmptyAndNotToANestedUser) {
  const char* block = nullptr;
  {
    adt::StringBuilder sql;
    adt::LentBuilderBlock lent(sql);
    sql.AppendText(std::string(3000, 'x').c_str());
    block = sql.Data();
    {
      adt::StringBuilder nested;
      adt::LentBuilderBlock inner(nested);
      EXPECT_NE(nested.Data(), sql.Data());  // the statement's block is out
      nested.AppendText("select 1");
      EXPECT_EQ(sql.Length(), 3000);
    }
    EXPECT_EQ(sql.Length(), 3000);
    EXPECT_EQ(sql.Data()[0], 'x');
  }
  {
    adt::StringBuilder sql;
    adt::LentBuilderBlock lent(sql);
    EXPECT_EQ(sql.Data(), block);
    EXPECT_EQ(sql.Length(), 0);
    EXPECT_STREQ(sql.Data(), "");
    EXPECT_GE(sql.Capacity(), 3001);
    adt::StringBuilder second;
    adt::LentBuilderBlock lentToo(second);
    EXPECT_EQ(second.Length(), 0);  // the nested user's block, emptied
    EXPECT_STREQ(second.Data(), "");
    sql.AppendText(std::string(adt::kKeptBytes + 10, 'y').c_str());  // too large to keep
  }
  adt::StringBuilder sql;
  adt::LentBuilderBlock lent(sql);
  EXPECT_LE(sql.Capacity(), int64_t(adt::kKeptBytes));
}

TEST(LentBuilderBlockTest, ABuilderWithTextIsLeftAlone) {
  adt::StringBuilder sql;
  sql.AppendText("select 1");
  { adt::LentBuilderBlock lent(sql); }
  EXPECT_STREQ(sql.Data(), "select 1");
}

// A nested reader with the stream of a nested item.
adt::KeptReader LoadReader(const std::vector<uint8_t>& stream) {
  adt::MemoryTaggedWriter inner;
  inner.WriteBytes(1, stream.data(), stream.size());
  adt::MemoryTaggedWriter outer;
  outer.WriteNested(inner);
  adt::TaggedBufferReader r(outer.Data(), outer.Size());
  adt::KeptReader reader = adt::TakeReader();
  reader->Load(r);
  return reader;
}

TEST(KeptReaderTest, ComesBackWithNothingLoadedAndALongStreamsReaderIsNotKept) {
  const adt::MemoryTaggedReader* first = nullptr;
  {
    adt::KeptReader r = LoadReader(std::vector<uint8_t>(100, 7));
    first = r.get();
    EXPECT_EQ(r->NextTag(), 1);
  }
  {
    adt::KeptReader again = adt::TakeReader();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->LoadedLength(), 0u);
    EXPECT_EQ(again->NextTag(), 0);  // nothing of the last stream is left to read
    adt::KeptReader nested = adt::TakeReader();
    EXPECT_NE(nested.get(), first);
  }
  {
    adt::KeptReader r = LoadReader(std::vector<uint8_t>(adt::MemoryTaggedReader::kInlineSize + 10, 1));
    EXPECT_TRUE(r->OnHeap());
  }
  std::vector<adt::KeptReader> taken;
  for (int i = 0; i < 20; ++i) {
    taken.push_back(adt::TakeReader());
    EXPECT_EQ(taken.back()->HeapCapacity(), 0u);
  }
}

// A thread that used every kind of kept block ends, and the process goes on (and exits).
TEST(ThreadSpareTest, AThreadThatKeptBlocksEnds) {
  for (int i = 0; i < 3; ++i)
    OnThread([] {
      adt::ScratchBuffer b;
      b->Reserve(8192);
      std::vector<int> v;
      adt::ReserveFromSpare(v, 1000);
      adt::KeepSpare(v);
      adt::StringBuilder text;
      { adt::LentBuilderBlock lent(text); text.AppendText(std::string(2000, 'z').c_str()); }
      size_t size = 0;
      adt::GiveSpareBlock(adt::TakeSpareBlock(4096, size), size);
      adt::KeptReader r = LoadReader(std::vector<uint8_t>(10, 1));
    });
}

}  // namespace
