// What the generator asks the server for during one request: server time, date functions,
// runtime contents of sub-searches, the user's expression filter with its required fields,
// and script constants.
#pragma once
#include <jni.h>

#include <cstdint>
#include <vector>

#include "base/containers.h"
#include "base/strings.h"
#include "sqlgen/values.h"

namespace sqlgen {

struct SearchParam;

// A set of int32 keys in prime-sized bucket tables. The bucket count follows the growth rule
// from the first key on, but the buckets are only made once the keys no longer fit in the
// set itself: most sets hold a few keys and then cost no allocation. Field ids are mostly
// small: the keys from -1 to kBitKeys - 2 are bits of the set itself and never reach a bucket.
class IntHashSet {
 public:
  IntHashSet() = default;
  // A set that starts with bucketCount buckets and that growth limit.
  IntHashSet(int32_t bucketCount, int32_t growLimit) noexcept : bucketCount_(bucketCount), growLimit_(growLimit) {}
  // Empties the set; the buckets stay.
  void Clear() noexcept;
  // Exchanges keys, buckets and growth state with another set.
  void Swap(IntHashSet& other) noexcept;
  // False when the key is already there.
  bool Insert(int32_t key) {
    if (bucketCount_ == 0) {
      bucketCount_ = kFirstBucketCount;  // what growing an empty set gives, with no buckets to move
      growLimit_ = 2 * kFirstBucketCount;
    } else if (count_ >= growLimit_) {
      Grow();
    }
    const uint32_t bit = uint32_t(key) + 1u;
    if (bit < kBitKeys) {
      uint64_t& word = bits_[bit / 64];
      const uint64_t mask = uint64_t(1) << (bit % 64);
      if (word & mask) return false;
      word |= mask;
      ++count_;
      return true;
    }
    return InsertOther(key);
  }
  bool Contains(int32_t key) const noexcept {
    const uint32_t bit = uint32_t(key) + 1u;
    if (bit < kBitKeys) return (bits_[bit / 64] >> (bit % 64)) & 1u;
    return ContainsOther(key);
  }
  int32_t Count() const noexcept { return count_; }
  int32_t BucketCount() const noexcept { return bucketCount_; }
  int32_t GrowLimit() const noexcept { return growLimit_; }

 private:
  static constexpr int32_t kFirstBucketCount = 29;
  // Keys -1 .. kBitKeys - 2, as bit key + 1.
  static constexpr uint32_t kBitKeys = 512;
  // Other keys held in the set itself while there are no buckets.
  static constexpr int32_t kInlineKeys = 8;
  // Four keys inside the bucket; the rest are chained on the set's spill list, so the buckets
  // are one plain block.
  struct Bucket {
    int32_t count = 0;
    int32_t inner[4] = {};
    int32_t spillFirst = -1, spillLast = -1;
  };
  struct Spilled {
    int32_t key;
    int32_t next;
  };
  bool InsertOther(int32_t key);
  bool ContainsOther(int32_t key) const noexcept;
  bool BucketContains(const Bucket& b, int32_t key) const noexcept;
  void BucketAdd(Bucket& b, int32_t key);
  void Grow();
  // Moves the buckets' keys into bucketCount_ new buckets.
  void Rehash();
  // Moves the inline keys into bucketCount_ new buckets.
  void MakeBuckets();
  Bucket& BucketOf(int32_t key) noexcept { return buckets_[uint32_t(key) % uint32_t(bucketCount_)]; }

  std::vector<Bucket> buckets_;  // empty while the other keys are inline
  std::vector<Spilled> spill_;
  int32_t bucketCount_ = 0;
  int32_t count_ = 0;  // all keys, bits included
  int32_t growLimit_ = 0;
  int32_t inlineCount_ = 0;
  int32_t inline_[kInlineKeys] = {};
  uint64_t bits_[kBitKeys / 64] = {};
};

// Throws adt::Exception "Ошибка получения констант: " + detail (the prefix in UTF-8).
[[noreturn]] void ThrowScriptBridgeError(const char* detail);

// The server's side of one request. Every failure, a Java exception included, throws adt::Exception.
class HostCallbacks {
 public:
  virtual ~HostCallbacks() = default;
  // False when the callbacks have nothing to call (RequireHost refuses them).
  virtual bool Valid() const noexcept { return true; }
  virtual double ToServerTime(double date) = 0;
  virtual double ToServerTimeByFormat(double date, int32_t format) = 0;
  virtual double CalcDateFunction(int32_t function) = 0;
  // False when the node has no runtime content.
  virtual bool RuntimeContent(double nodeId, adt::ByteBuffer& out) = 0;
  // The user's expression filter: false when there is none; a filter that cannot be loaded throws.
  virtual bool LoadExpressionFilter(adt::String& condition, std::vector<SqlValue>& values, adt::String& fromText,
                                    IntHashSet& requiredFields) = 0;
  // Fills a parameter from the script constant it names (at most once: the id is cleared).
  virtual void LoadConstantValue(SearchParam& param) = 0;
};

// The callbacks of a search; throws the script-bridge error "host == 0 || cls == 0 || env == 0" for none.
HostCallbacks& RequireHost(HostCallbacks* host);

// A Java double converted to int32: truncated toward zero, clamped to the int32 range, NaN 0.
int32_t ClampToInt(double value) noexcept;

// The callbacks through the SqlGenerator object Java passed, on the calling thread. JNI handles
// are looked up once per request and live as long as this object (one native call); the
// method ids of the generator and QueryParameter classes are also kept for the next requests
// of the same generator class, which a global reference keeps loaded.
class JniHostCallbacks final : public HostCallbacks {
 public:
  JniHostCallbacks(JNIEnv* env, jclass generatorClass, jobject generator) noexcept;
  ~JniHostCallbacks() override;
  JniHostCallbacks(const JniHostCallbacks&) = delete;
  JniHostCallbacks& operator=(const JniHostCallbacks&) = delete;

  bool Valid() const noexcept override { return env_ && generatorClass_ && generator_; }

  double ToServerTime(double date) override;
  double ToServerTimeByFormat(double date, int32_t format) override;
  double CalcDateFunction(int32_t function) override;
  bool RuntimeContent(double nodeId, adt::ByteBuffer& out) override;
  bool LoadExpressionFilter(adt::String& condition, std::vector<SqlValue>& values, adt::String& fromText,
                            IntHashSet& requiredFields) override;
  void LoadConstantValue(SearchParam& param) override;
  // Obtains the Constants object and the Constant methods; a failure stays for the request.
  bool BindConstants();

 private:
  // Indices of generatorIds_ and parameterIds_.
  enum GeneratorMethod : int32_t {
    kToServerTime,
    kToServerTimeByFormat,
    kGetRuntimeContent,
    kGetExpressionFilter,
    kFilterDirectories,
    kFilterParamCount,
    kFilterParam,
    kRequiredCount,
    kRequiredField,
    kGeneratorMethodCount
  };
  enum ParameterMethod : int32_t { kParamType, kParamIsNull, kParamNumber, kParamBoolean, kParamString, kParameterMethodCount };

  jmethodID Method(jclass cls, const char* name, const char* signature) noexcept;
  // The id of a generator method, null when the class has none; found ids are shared with the
  // later requests of the same class.
  jmethodID GeneratorMethodId(GeneratorMethod m) noexcept;
  // Takes the ids other requests found for this class (once per request).
  void ReadSharedIds() noexcept;
  // Shares the ids found so far with later requests.
  void ShareIds() noexcept;
  void Check();

  JNIEnv* env_;
  jclass generatorClass_;
  jobject generator_;
  jobject constants_ = nullptr;
  bool constantsTried_ = false;
  jmethodID constantsGet_ = nullptr;
  jclass constantClass_ = nullptr;
  jmethodID cGetSqlTypeId_ = nullptr, cGetIsIgnored_ = nullptr, cGetIsNull_ = nullptr, cGetAsNumber_ = nullptr,
            cGetAsString_ = nullptr, cIsArray_ = nullptr, cHasNull_ = nullptr, cGetIntArray_ = nullptr,
            cGetDoubleArray_ = nullptr, cGetStringArray_ = nullptr;
  bool sharedIdsRead_ = false;
  jmethodID generatorIds_[kGeneratorMethodCount] = {};
  jmethodID parameterIds_[kParameterMethodCount] = {};  // all or none
  bool filterBound_ = false;
  const char* filterLookupFailure_ = nullptr;
  jclass queryParameterClass_ = nullptr;
};

}  // namespace sqlgen
