// The parts of the host callbacks that need no JVM: the integer set, the clamp, the
// bridge requirement. The JNI implementation is tested against the JVM (jvm/).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <unordered_set>

#include "sqlgen/host_callbacks.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen {
namespace {

using test::Thrown;

TEST(IntHashSetTest, GrowsThroughThePrimes) {
  IntHashSet set;
  EXPECT_EQ(set.BucketCount(), 0);
  EXPECT_TRUE(set.Insert(7));
  EXPECT_EQ(set.BucketCount(), 29);
  EXPECT_EQ(set.GrowLimit(), 58);
  EXPECT_FALSE(set.Insert(7));
  for (int32_t k = 1; set.Count() < 58; ++k) set.Insert(1000 + k);
  EXPECT_EQ(set.BucketCount(), 29);
  set.Insert(-5);  // the 59th key
  EXPECT_EQ(set.BucketCount(), 59);
  for (int32_t k = 1; set.Count() < 118; ++k) set.Insert(5000 + k);
  EXPECT_EQ(set.BucketCount(), 59);
  set.Insert(-6);
  EXPECT_EQ(set.BucketCount(), 127);
  EXPECT_TRUE(set.Contains(-5));
  EXPECT_TRUE(set.Contains(7));
  EXPECT_FALSE(set.Contains(8));
  set.Clear();
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.BucketCount(), 127);
  EXPECT_FALSE(set.Contains(7));

  IntHashSet search(31, 83);
  for (int32_t id : {7, 7, 36}) search.Insert(id);
  EXPECT_EQ(search.Count(), 2);
}

// Sets small enough to keep their keys inline and sets that spill into buckets answer alike,
// across growth and clearing.
TEST(IntHashSetTest, AnswersLikeASetThroughGrowthAndClear) {
  std::mt19937 random(7);
  for (int32_t size : {1, 7, 8, 9, 20, 59, 130}) {
    for (IntHashSet set : {IntHashSet(), IntHashSet(31, 83)}) {
      for (int round = 0; round < 3; ++round) {
        std::unordered_set<int32_t> expected;
        for (int32_t i = 0; i < size; ++i) {
          const int32_t key = int32_t(random() % 97) - 48 + (i % 3) * 1000003;
          EXPECT_EQ(set.Insert(key), expected.insert(key).second) << size << " " << key;
        }
        EXPECT_EQ(set.Count(), int32_t(expected.size()));
        for (int32_t key = -60; key < 60; ++key)
          for (int32_t shift : {0, 1000003, 2000006})
            EXPECT_EQ(set.Contains(key + shift), expected.count(key + shift) == 1) << size << " " << key + shift;
        set.Clear();
        EXPECT_EQ(set.Count(), 0);
        EXPECT_FALSE(set.Contains(*expected.begin()));
      }
    }
  }
}

// Keys that all fall into one bucket, at every size the set grows through: a long chain
// beyond the bucket's own room, kept through growth and clearing.
TEST(IntHashSetTest, KeysOfOneBucket) {
  IntHashSet set;
  const int32_t step = 29 * 59 * 127;
  for (int round = 0; round < 2; ++round) {
    for (int32_t i = 1; i <= 130; ++i) EXPECT_TRUE(set.Insert(i * step)) << i;
    EXPECT_EQ(set.BucketCount(), 127);
    for (int32_t i = 1; i <= 130; ++i) {
      EXPECT_FALSE(set.Insert(i * step)) << i;
      EXPECT_TRUE(set.Contains(i * step)) << i;
      EXPECT_FALSE(set.Contains(i * step + 29)) << i;
    }
    EXPECT_FALSE(set.Contains(131 * step));
    set.Clear();
    EXPECT_FALSE(set.Contains(step));
  }
}

// Small keys and the others answer alike, on both sides of the edge of the small ones, in sets
// that hold them inline or in buckets; a swap exchanges the whole state.
TEST(IntHashSetTest, SmallAndLargeKeysAndSwap) {
  const int32_t edge[] = {-1, 0, 63, 64, 509, 510, 511, 512, -2, INT32_MIN, INT32_MAX, -513};
  for (int32_t filler : {0, 9, 70}) {  // other keys: none, past the inline room, past a growth
    IntHashSet set, other;
    std::unordered_set<int32_t> expected;
    for (int32_t i = 0; i < filler; ++i) {
      set.Insert(100000 + i * 7);
      expected.insert(100000 + i * 7);
    }
    for (int32_t key : edge) {
      EXPECT_FALSE(set.Contains(key)) << key;
      EXPECT_TRUE(set.Insert(key)) << key;
      EXPECT_FALSE(set.Insert(key)) << key;
      expected.insert(key);
    }
    EXPECT_EQ(set.Count(), int32_t(expected.size()));
    for (int32_t key : {-3, 1, 62, 65, 508, 513, INT32_MIN + 1, INT32_MAX - 1}) EXPECT_FALSE(set.Contains(key)) << key;
    const int32_t buckets = set.BucketCount();
    other.Insert(5);
    set.Swap(other);
    EXPECT_EQ(set.Count(), 1);
    EXPECT_TRUE(set.Contains(5));
    EXPECT_FALSE(set.Contains(-1));
    EXPECT_EQ(other.BucketCount(), buckets);
    for (int32_t key : expected) EXPECT_TRUE(other.Contains(key)) << key;
    EXPECT_FALSE(other.Contains(5));
    other.Clear();
    for (int32_t key : edge) EXPECT_FALSE(other.Contains(key)) << key;
    EXPECT_TRUE(other.Insert(511));
    EXPECT_EQ(other.Count(), 1);
  }
}

// Java numbers become ints without undefined conversions.
TEST(HostCallbacksTest, ClampToInt) {
  EXPECT_EQ(ClampToInt(2.9), 2);
  EXPECT_EQ(ClampToInt(-2.9), -2);
  EXPECT_EQ(ClampToInt(1e12), INT32_MAX);
  EXPECT_EQ(ClampToInt(-1e12), INT32_MIN);
  EXPECT_EQ(ClampToInt(INFINITY), INT32_MAX);
  EXPECT_EQ(ClampToInt(std::nan("")), 0);
  EXPECT_EQ(ClampToInt(2147483646.5), 2147483646);
}

TEST(HostCallbacksTest, BridgeIsRequired) {
  EXPECT_EQ(Thrown([] { RequireHost(nullptr); }), "Ошибка получения констант: host == 0 || cls == 0 || env == 0");
  JniHostCallbacks unbound(nullptr, nullptr, nullptr);
  EXPECT_EQ(Thrown([&] { RequireHost(&unbound); }), "Ошибка получения констант: host == 0 || cls == 0 || env == 0");
  test::FakeHost fake;
  EXPECT_EQ(&RequireHost(&fake), &fake);
  EXPECT_EQ(Thrown([] { ThrowScriptBridgeError("constants == 0"); }), "Ошибка получения констант: constants == 0");
}

}  // namespace
}  // namespace sqlgen
