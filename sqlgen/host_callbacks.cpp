/*
 * Calls back into the Java generator object during one request and turns its answers into SQL
 * values; a set of integers, also implemented here, collects the field ids a filter requires. A
 * callback finds its Java method, calls it, checks for a Java exception and only then uses the
 * result. Ids of generator and QueryParameter methods are sought in the object first, then in a
 * process-wide record under a mutex, and last through JNI. The filter and the constants each bind
 * their methods on first use and remember a failure. The callback object keeps JNI local
 * references, so it belongs to one thread and one native call.
 */
#include "sqlgen/host_callbacks.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/exceptions.h"
#include "agentlib/jni_helpers.h"
#include "sqlgen/jni_local.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"

namespace sqlgen {

// ---------------------------------------------------------------------------------------------
// IntHashSet

bool IntHashSet::BucketContains(const Bucket& b, int32_t key) const noexcept {
  // The count includes the spilled keys, so it is capped at the four slots: a bucket of 6 keys has
  // 4 here and 2 on its chain.
  const int32_t inside = b.count < 4 ? b.count : 4;
  for (int32_t i = 0; i < inside; ++i)
    if (b.inner[i] == key) return true;
  for (int32_t k = b.spillFirst; k >= 0; k = spill_[size_t(k)].next)
    if (spill_[size_t(k)].key == key) return true;
  return false;
}

// Adds without looking for a duplicate and without touching count_: the caller has already made
// sure that the key is new, and the moves between layouts must not count a key twice.
void IntHashSet::BucketAdd(Bucket& b, int32_t key) {
  if (b.count < 4) {
    b.inner[b.count] = key;
  } else {
    // The links are indices, which stay right when spill_ reallocates. With an empty spill list, a
    // bucket's fifth key gets index 0 and becomes both first and last; its sixth gets index 1 and
    // is linked from entry 0.
    const int32_t n = int32_t(spill_.size());
    // The push comes before the link is written: it may reallocate spill_, and a reference to the
    // old last entry taken earlier would dangle.
    spill_.push_back({key, -1});
    (b.spillLast < 0 ? b.spillFirst : spill_[size_t(b.spillLast)].next) = n;
    b.spillLast = n;
  }
  ++b.count;
}

// Bucket count and growth limit survive, so a set that already has buckets goes on using them and
// does not return to the inline keys.
void IntHashSet::Clear() noexcept {
  if (count_ == 0) return;  // nothing was added since the buckets were emptied
  for (Bucket& b : buckets_) b = Bucket();
  spill_.clear();
  count_ = 0;
  inlineCount_ = 0;
  for (uint64_t& word : bits_) word = 0;
}

void IntHashSet::Swap(IntHashSet& other) noexcept {
  buckets_.swap(other.buckets_);
  spill_.swap(other.spill_);
  std::swap(bucketCount_, other.bucketCount_);
  std::swap(count_, other.count_);
  std::swap(growLimit_, other.growLimit_);
  std::swap(inlineCount_, other.inlineCount_);
  std::swap(inline_, other.inline_);
  std::swap(bits_, other.bits_);
}

// Insert calls this before it looks for the key, so at the limit even a key already present makes
// the table grow. From 29 buckets the next prime is 59 and the new limit 118, an average of two
// keys per bucket.
void IntHashSet::Grow() {
  static constexpr int32_t kPrimes[] = {29,     59,     127,     257,     521,     1049,    2099,
                                        4201,   8419,   16843,   33703,   67409,   134837,  269683,
                                        539389, 1078787, 2157587, 4315183, 8630387, 17260781};
  static_assert(kPrimes[0] == kFirstBucketCount);
  // Used only when no listed prime is larger than the present count; the doubling is done in 64
  // bits so that it cannot overflow there.
  int64_t next = 2 * int64_t(bucketCount_) + 1;
  for (int32_t p : kPrimes)
    if (p > bucketCount_) {
      next = p;
      break;
    }
  // The new count must be stored before the rehash, which sizes the table and picks each bucket by
  // it.
  bucketCount_ = int32_t(next);
  growLimit_ = int32_t(2 * next);
  if (!buckets_.empty()) Rehash();  // else the other keys are still inline
}

// The keys are known to be distinct, so they are added without a search, and count_ stays as it
// is. The old chains are walked in oldSpill because BucketAdd is filling spill_ at the same time.
void IntHashSet::Rehash() {
  const std::vector<Bucket> old = std::move(buckets_);
  const std::vector<Spilled> oldSpill = std::move(spill_);
  buckets_.assign(size_t(bucketCount_), Bucket());
  spill_.clear();
  for (const Bucket& b : old) {
    const int32_t inside = b.count < 4 ? b.count : 4;
    for (int32_t i = 0; i < inside; ++i) BucketAdd(BucketOf(b.inner[i]), b.inner[i]);
    for (int32_t k = b.spillFirst; k >= 0; k = oldSpill[size_t(k)].next)
      BucketAdd(BucketOf(oldSpill[size_t(k)].key), oldSpill[size_t(k)].key);
  }
}

// Needs a bucket count above zero, which Insert sets before any key gets here. inlineCount_ keeps
// its value, but the inline keys are no longer read once buckets_ is not empty.
void IntHashSet::MakeBuckets() {
  buckets_.assign(size_t(bucketCount_), Bucket());
  for (int32_t i = 0; i < inlineCount_; ++i) BucketAdd(BucketOf(inline_[i]), inline_[i]);
}

// Takes the keys that have no bit: those below -1 and those from 511 up. Eight of them fit inline;
// the ninth distinct one moves them all into buckets and then goes into its own bucket.
bool IntHashSet::InsertOther(int32_t key) {
  if (buckets_.empty()) {
    for (int32_t i = 0; i < inlineCount_; ++i)
      if (inline_[i] == key) return false;
    if (inlineCount_ < kInlineKeys) {
      inline_[inlineCount_++] = key;
      ++count_;
      return true;
    }
    MakeBuckets();
  }
  Bucket& b = BucketOf(key);
  if (BucketContains(b, key)) return false;
  BucketAdd(b, key);
  ++count_;
  return true;
}

bool IntHashSet::ContainsOther(int32_t key) const noexcept {
  if (buckets_.empty()) {
    for (int32_t i = 0; i < inlineCount_; ++i)
      if (inline_[i] == key) return true;
    return false;
  }
  // The unsigned casts keep the index in range for negative keys: -2 becomes 4294967294, which
  // modulo 29 is bucket 14. A bucket count of zero cannot get here, since buckets_ is then empty.
  return BucketContains(buckets_[uint32_t(key) % uint32_t(bucketCount_)], key);
}

// ---------------------------------------------------------------------------------------------
// Shared

void ThrowScriptBridgeError(const char* detail) {
  adt::StringBuilder text;
  text.AppendText(msg::kScriptBridgeErrorUtf8).AppendText(detail);
  throw adt::Exception(text.Data());
}

HostCallbacks& RequireHost(HostCallbacks* host) {
  if (!host || !host->Valid()) ThrowScriptBridgeError("host == 0 || cls == 0 || env == 0");
  return *host;
}

int32_t ClampToInt(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return int32_t(value);
}

// ---------------------------------------------------------------------------------------------
// JNI

namespace {

// The elements of the primitive array a method answers; a null array has none.
template <typename Array, typename Item>
std::vector<Item> ArrayItems(JNIEnv* env, jobject target, jmethodID method,
                             void (JNIEnv::*region)(Array, jsize, jsize, Item*)) {
  // The exception check must come before the length is read: with a Java exception pending, JNI
  // allows only a few calls, and the returned reference means nothing.
  LocalRef<Array> array(env, static_cast<Array>(env->CallObjectMethod(target, method)));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  std::vector<Item> items;
  const jsize n = array ? env->GetArrayLength(array.get()) : 0;
  if (n > 0) {
    items.resize(size_t(n));
    (env->*region)(array.get(), 0, n, items.data());
  }
  return items;
}

// A Java number into a value of its type: integers and booleans truncated and clamped.
void StoreNumber(SqlValue& v, double number) {
  // The type must be set before the call, as it decides which field is written. Dates go to
  // doubleValue like plain doubles.
  if (v.type == SQLV_INT || v.type == SQLV_BOOL)
    v.intValue = ClampToInt(number);
  else
    v.doubleValue = number;
}

// The string a method answers into a text value: Windows-1251 for SQLV_STRING, else UTF-16.
void StoreText(JNIEnv* env, jobject target, jmethodID method, SqlValue& v) {
  LocalRef<jstring> s(env, static_cast<jstring>(env->CallObjectMethod(target, method)));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  if (v.type == SQLV_STRING)
    v.text = host::JavaStringToText(env, s.get());
  else
    v.wideText = host::JavaStringToWide(env, s.get());
}

[[noreturn]] void ThrowFilterNotLoaded(const char* detail) {
  adt::StringBuilder text;
  text.AppendText(msg::kFilterNotLoaded).AppendText(detail);
  throw adt::Exception(text.Data());
}

}  // namespace

namespace {

// A JNI signature lists the argument types in parentheses and then the result: (DI)D takes a
// double and an int and returns a double. A wrong signature fails the lookup just as a wrong name
// does.
struct MethodName {
  const char* name;
  const char* signature;
};

// In the order of JniHostCallbacks' GeneratorMethod and ParameterMethod.
constexpr MethodName kGeneratorMethods[] = {
    {"toServerTime", "(D)D"},
    {"toServerTimeByFormat", "(DI)D"},
    {"getRuntimeContent", "(D)[B"},
    {"getExpressionFilter", "()Ljava/lang/String;"},
    {"JNI_ExpressionFilterGetDirectoriesSQL", "()Ljava/lang/String;"},
    {"JNI_ExpressionFilterParametersCount", "()I"},
    {"JNI_ExpressionFilterGetParameter", "(I)Lnorvel/agent/scripts/sql/QueryParameter;"},
    {"JNI_RequiredFilterFieldCount", "()I"},
    {"JNI_RequiredFilterField", "(I)I"},
};
// The enum, this table and the failure names below are all read with the same index, so a method
// added to one must be added at the same place in the others.
constexpr MethodName kParameterMethods[] = {
    {"getSqlTypeID", "()I"},
    {"getIsNull", "()Z"},
    {"getNumberValue", "()D"},
    {"getBooleanValue", "()Z"},
    {"getStringValue", "()Ljava/lang/String;"},
};
// What a failed lookup of each QueryParameter method is called.
constexpr const char* kParameterFailures[] = {
    "QueryParameter.getSqlTypeID",    "QueryParameter.getIsNull",      "QueryParameter.getNumberValue",
    "QueryParameter.getBooleanValue", "QueryParameter.getStringValue",
};

// The method ids found for the generator class of the last requests, shared by every thread.
// The global reference keeps that class loaded, and with it its class loader's QueryParameter,
// so the ids stay valid; a request of another class object takes the record over. A request
// copies the ids it needs and keeps no reference to the record's class.
struct SharedIds {
  // Held while any field below is read or written, including the comparison of the class, so ids
  // of one class are never copied for another.
  std::mutex lock;
  jclass generatorClass = nullptr;  // global reference
  jmethodID generator[std::size(kGeneratorMethods)] = {};
  // Filled as a whole or not at all, so a null first id means that none is known.
  jmethodID parameter[std::size(kParameterMethods)] = {};
};

SharedIds& Shared() {
  static SharedIds ids;  // never destroyed: a global reference cannot be dropped at exit
  return ids;
}

}  // namespace

// The three handles are stored as given. They stay the caller's: the destructor releases only the
// references this object obtained itself.
JniHostCallbacks::JniHostCallbacks(JNIEnv* env, jclass generatorClass, jobject generator) noexcept
    : env_(env), generatorClass_(generatorClass), generator_(generator) {}

JniHostCallbacks::~JniHostCallbacks() {
  if (!env_) return;
  if (constants_) env_->DeleteLocalRef(constants_);
  if (constantClass_) env_->DeleteLocalRef(constantClass_);
  if (queryParameterClass_) env_->DeleteLocalRef(queryParameterClass_);
}

// A missing method is answered by null, with its NoSuchMethodError cleared.
jmethodID JniHostCallbacks::Method(jclass cls, const char* name, const char* signature) noexcept {
  jmethodID m = env_->GetMethodID(cls, name, signature);
  if (!m) env_->ExceptionClear();
  return m;
}

// The flag is set even when nothing is found or the record is for another class, so a request
// reads the record at most once. Ids that other requests share later are simply looked up again
// here.
void JniHostCallbacks::ReadSharedIds() noexcept {
  sharedIdsRead_ = true;
  if (!generatorClass_) return;
  SharedIds& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  // Two references to the same class can have different handle values, so they are compared
  // through JNI and not with ==.
  if (!shared.generatorClass || !env_->IsSameObject(shared.generatorClass, generatorClass_)) return;
  for (int32_t i = 0; i < kGeneratorMethodCount; ++i)
    if (!generatorIds_[i]) generatorIds_[i] = shared.generator[i];
  if (!parameterIds_[0])
    for (int32_t i = 0; i < kParameterMethodCount; ++i) parameterIds_[i] = shared.parameter[i];
}

// Adds this request's ids to the record, or starts the record anew when it is for another class.
// If the class cannot be pinned, the record stays as it was and this request goes on with its own
// ids.
void JniHostCallbacks::ShareIds() noexcept {
  if (!generatorClass_) return;
  SharedIds& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (!shared.generatorClass || !env_->IsSameObject(shared.generatorClass, generatorClass_)) {
    // The new class is pinned before the old one is released, so a failure here does not leave the
    // record without its class.
    jclass pinned = static_cast<jclass>(env_->NewGlobalRef(generatorClass_));
    if (!pinned) {
      env_->ExceptionClear();
      return;
    }
    if (shared.generatorClass) env_->DeleteGlobalRef(shared.generatorClass);
    shared.generatorClass = pinned;
    // Ids of the previous class must not be used on the new one, and its class may be unloaded
    // from now on.
    for (jmethodID& id : shared.generator) id = nullptr;
    for (jmethodID& id : shared.parameter) id = nullptr;
  }
  // Only ids that were found are copied, so a request that needed few methods does not erase what
  // others have shared.
  for (int32_t i = 0; i < kGeneratorMethodCount; ++i)
    if (generatorIds_[i]) shared.generator[i] = generatorIds_[i];
  if (parameterIds_[0])
    for (int32_t i = 0; i < kParameterMethodCount; ++i) shared.parameter[i] = parameterIds_[i];
}

// A method that is not found leaves its slot null, so the next call looks it up again; the callers
// turn null into an error.
jmethodID JniHostCallbacks::GeneratorMethodId(GeneratorMethod m) noexcept {
  if (!generatorIds_[m] && !sharedIdsRead_) ReadSharedIds();
  if (!generatorIds_[m]) {
    generatorIds_[m] = Method(generatorClass_, kGeneratorMethods[m].name, kGeneratorMethods[m].signature);
    if (generatorIds_[m]) ShareIds();
  }
  return generatorIds_[m];
}

// Every call into Java is followed by this: a Java exception becomes an adt::Exception.
void JniHostCallbacks::Check() { host::CheckJavaException(env_, host::kJavaExceptionThrow); }

double JniHostCallbacks::ToServerTime(double date) {
  const jmethodID m = GeneratorMethodId(kToServerTime);
  if (!m) ThrowScriptBridgeError("toServerTime == nullptr");
  const double result = env_->CallDoubleMethod(generator_, m, jdouble(date));
  Check();
  return result;
}

double JniHostCallbacks::ToServerTimeByFormat(double date, int32_t format) {
  const jmethodID m = GeneratorMethodId(kToServerTimeByFormat);
  if (!m) ThrowScriptBridgeError("toServerTimeByFormat == nullptr");
  const double result = env_->CallDoubleMethod(generator_, m, jdouble(date), jint(format));
  Check();
  return result;
}

// This one is a static method, called on the class and not on the generator object. Its id is
// looked up at each call and is not shared.
double JniHostCallbacks::CalcDateFunction(int32_t function) {
  jmethodID m = env_->GetStaticMethodID(generatorClass_, "calcDateFunction", "(I)D");
  if (!m) {
    env_->ExceptionClear();
    ThrowScriptBridgeError("method calcDateFunction == 0");
  }
  const double result = env_->CallStaticDoubleMethod(generatorClass_, m, jint(function));
  Check();
  return result;
}

bool JniHostCallbacks::RuntimeContent(double nodeId, adt::ByteBuffer& out) {
  const jmethodID m = GeneratorMethodId(kGetRuntimeContent);
  if (!m) ThrowScriptBridgeError("getRuntimeContent == nullptr");
  LocalRef<jbyteArray> array(env_, static_cast<jbyteArray>(env_->CallObjectMethod(generator_, m, jdouble(nodeId))));
  Check();
  CopyByteArray(env_, array.get(), out);
  // A null array means no content, while an array of length zero still answers true.
  return bool(array);
}

// The two texts and the field set are emptied first, but parameters are appended to values, which
// keeps what it held. Every return of false leaves the condition empty and comes before the
// parameters are read. After an exception the outputs may be partly filled.
bool JniHostCallbacks::LoadExpressionFilter(adt::String& condition, std::vector<SqlValue>& values,
                                            adt::String& fromText, IntHashSet& requiredFields) {
  condition = adt::String();
  fromText = adt::String();
  requiredFields.Clear();

  // The binding runs once per request. A failure is kept as the name of the first item not found,
  // so a later call throws the same error without new lookups.
  if (!filterBound_) {
    filterBound_ = true;
    // Runs over the six filter methods, which must stay next to each other in the enum. It goes on
    // after a miss but keeps only the first name.
    for (int32_t m = kGetExpressionFilter; m <= kRequiredField; ++m)
      if (!GeneratorMethodId(GeneratorMethod(m)) && !filterLookupFailure_)
        filterLookupFailure_ = kGeneratorMethods[m].name;
    if (!parameterIds_[0] && !sharedIdsRead_) ReadSharedIds();
    if (!parameterIds_[0]) {
      // The class reference is kept until this object goes, because method ids are valid only
      // while their class is loaded. With ids taken from the shared record it stays null.
      queryParameterClass_ = env_->FindClass("norvel/agent/scripts/sql/QueryParameter");
      if (!queryParameterClass_) {
        env_->ExceptionClear();
        if (!filterLookupFailure_) filterLookupFailure_ = "norvel/agent/scripts/sql/QueryParameter";
      } else {
        for (int32_t m = 0; m < kParameterMethodCount; ++m) {
          parameterIds_[m] = Method(queryParameterClass_, kParameterMethods[m].name, kParameterMethods[m].signature);
          if (!parameterIds_[m] && !filterLookupFailure_) filterLookupFailure_ = kParameterFailures[m];
        }
        // A partial set is thrown away, since other code tests only the first id to know whether
        // all are there.
        bool all = true;
        for (jmethodID id : parameterIds_) all = all && id;
        if (all)
          ShareIds();
        else
          for (jmethodID& id : parameterIds_) id = nullptr;  // all or none
      }
    }
  }
  // A generator that cannot give its filter is a failure, not a search without filter.
  if (filterLookupFailure_) ThrowFilterNotLoaded(filterLookupFailure_);

  {
    LocalRef<jstring> text(env_, static_cast<jstring>(env_->CallObjectMethod(generator_, generatorIds_[kGetExpressionFilter])));
    Check();
    if (!text) return false;
    condition = host::JavaStringToText(env_, text.get());
    if (condition.IsEmpty()) return false;
  }
  {
    LocalRef<jstring> text(env_, static_cast<jstring>(env_->CallObjectMethod(generator_, generatorIds_[kFilterDirectories])));
    Check();
    // A condition without its directories text counts as no filter, and the condition already read
    // is dropped so that the caller does not see half of one.
    if (!text) {
      condition = adt::String();
      return false;
    }
    fromText = host::JavaStringToText(env_, text.get());
  }

  const jint n = env_->CallIntMethod(generator_, generatorIds_[kFilterParamCount]);
  Check();
  for (jint i = 0; i < n; ++i) {
    LocalRef<jobject> p(env_, env_->CallObjectMethod(generator_, generatorIds_[kFilterParam], i));
    Check();
    // A null object adds no value at all. A parameter that is an SQL null does add one, with its
    // type and isNull set.
    if (!p) continue;
    int32_t type = env_->CallIntMethod(p.get(), parameterIds_[kParamType]);
    Check();
    // Type 17 is treated as a date from here on, so its number ends up in doubleValue.
    if (type == 17) type = SQLV_DATE;
    SqlValue& v = values.emplace_back();
    v.type = type;
    const bool isNull = env_->CallBooleanMethod(p.get(), parameterIds_[kParamIsNull]) != JNI_FALSE;
    Check();
    if (isNull) {
      v.isNull = 1;
      continue;
    }
    switch (type) {
      case SQLV_INT:
      case SQLV_DOUBLE:
      case SQLV_DATE: {
        const double number = env_->CallDoubleMethod(p.get(), parameterIds_[kParamNumber]);
        Check();
        StoreNumber(v, number);
        break;
      }
      case SQLV_STRING:
      case SQLV_WSTRING: StoreText(env_, p.get(), parameterIds_[kParamString], v); break;
      case SQLV_BOOL: {
        const bool b = env_->CallBooleanMethod(p.get(), parameterIds_[kParamBoolean]) != JNI_FALSE;
        Check();
        v.intValue = b ? 1 : 0;
        break;
      }
      // A type not handled above becomes a null of that type instead of an error, which keeps its
      // place among the values.
      default: v.isNull = 1; break;
    }
  }

  const jint m = env_->CallIntMethod(generator_, generatorIds_[kRequiredCount]);
  Check();
  for (jint i = 0; i < m; ++i) {
    const jint id = env_->CallIntMethod(generator_, generatorIds_[kRequiredField], i);
    Check();
    // Zero is not taken as a field id. An id given twice is kept once by the set.
    if (id != 0) requiredFields.Insert(id);
  }
  return true;
}

// A non-null constants_ means that everything below was found. The first failure throws its own
// detail; later calls in the request see constantsTried_ and throw "constants == 0" without asking
// Java again.
bool JniHostCallbacks::BindConstants() {
  if (constants_) return true;
  if (constantsTried_) ThrowScriptBridgeError("constants == 0");
  constantsTried_ = true;
  jmethodID getConstants = Method(generatorClass_, "getConstants", "()Lnorvel/agent/scripts/Constants;");
  if (!getConstants) ThrowScriptBridgeError("method getConstants == 0");
  constants_ = env_->CallObjectMethod(generator_, getConstants);
  Check();
  if (!constants_) ThrowScriptBridgeError("method getConstants return constantnts == 0");
  // The object is released before the throw: if constants_ stayed set, the next call would take a
  // half-done binding for a complete one. The call does not return, so the code after it may rely
  // on what was tested.
  auto fail = [&](const char* detail) {
    env_->DeleteLocalRef(constants_);
    constants_ = nullptr;
    ThrowScriptBridgeError(detail);
  };
  LocalRef<jclass> constantsClass(env_, env_->GetObjectClass(constants_));
  if (!constantsClass) fail("classConstants == 0");
  constantsGet_ = Method(constantsClass.get(), "get", "(I)Lnorvel/agent/scripts/Constant;");
  if (!constantsGet_) fail("method Constants.get == 0");
  constantClass_ = env_->FindClass("norvel/agent/scripts/Constant");
  if (!constantClass_) {
    env_->ExceptionClear();
    fail("classConstant == 0");
  }
  // Ties each member that receives an id to its lookup and its error text, so a new Constant
  // method needs one row here and one member.
  struct Lookup {
    jmethodID* id;
    const char* name;
    const char* signature;
    const char* failure;
  };
  const Lookup methods[] = {
      {&cGetSqlTypeId_, "getSqlTypeId", "()I", "method getSqlTypeId == 0"},
      {&cGetIsIgnored_, "getIsIgnored", "()Z", "method getIsIgnored == 0"},
      {&cGetIsNull_, "getIsNull", "()Z", "method getIsNull == 0"},
      {&cGetAsNumber_, "getAsNumber", "()D", "method getAsNumber == 0"},
      {&cGetAsString_, "getAsString", "()Ljava/lang/String;", "method getAsString == 0"},
      {&cIsArray_, "JNI_isArray", "()Z", "method isArray == 0"},
      {&cHasNull_, "JNI_hasNull", "()Z", "method hasNull == 0"},
      {&cGetIntArray_, "JNI_getIntArray", "()[I", "method getIntArray == 0"},
      {&cGetDoubleArray_, "JNI_getDoubleArray", "()[D", "method getDoubleArray == 0"},
      {&cGetStringArray_, "JNI_getStringArray", "()[Ljava/lang/String;", "method getStringArray == 0"},
  };
  for (const Lookup& l : methods) {
    *l.id = Method(constantClass_, l.name, l.signature);
    if (!*l.id) fail(l.failure);
  }
  return true;
}

// Binds the constants if needed, then asks for the constant by its id and replaces the parameter's
// values with one value or with the items of an array.
void JniHostCallbacks::LoadConstantValue(SearchParam& param) {
  BindConstants();
  LocalRef<jobject> c(env_, env_->CallObjectMethod(constants_, constantsGet_, jint(param.constantId)));
  Check();
  // Without such a constant the parameter stays as it was, its constantId included.
  if (!c) return;
  int32_t type = env_->CallIntMethod(c.get(), cGetSqlTypeId_);
  Check();
  // Cleared only after the constant and its type were read without an exception, so a failure up
  // to here leaves the parameter unchanged.
  param.constantId = 0;
  param.dateFunction = 0;
  param.isNull = 0;

  auto boolCall = [&](jmethodID m) {
    const bool b = env_->CallBooleanMethod(c.get(), m) != JNI_FALSE;
    Check();
    return b;
  };
  // Ignored and null differ: an ignored constant sets param.isNull and leaves the values alone,
  // while a null one keeps isNull at 0 and leaves a single null of type SQLV_NONE as the value.
  if (boolCall(cGetIsIgnored_)) {
    param.isNull = 1;
    return;
  }
  param.values.clear();
  if (boolCall(cGetIsNull_)) {
    param.values.push_back(SqlValue::Null(SQLV_NONE));
    return;
  }
  if (type == 17) type = SQLV_DATE;

  if (!boolCall(cIsArray_)) {
    SqlValue& v = param.values.emplace_back();
    v.type = type;
    switch (type) {
      case SQLV_INT:
      case SQLV_BOOL:
      case SQLV_DOUBLE:
      case SQLV_DATE: {
        // Booleans are read as numbers here too, unlike filter parameters, which have a getter of
        // their own for them.
        const double number = env_->CallDoubleMethod(c.get(), cGetAsNumber_);
        Check();
        StoreNumber(v, number);
        break;
      }
      case SQLV_STRING:
      case SQLV_WSTRING: StoreText(env_, c.get(), cGetAsString_, v); break;
      default: v.isNull = 1; break;
    }
    return;
  }

  // Java int and double arrays cannot hold nulls, so a separate method tells of one, and it goes
  // first: the items 3 and 5 with a null give null, 3, 5.
  if (boolCall(cHasNull_)) param.values.push_back(SqlValue::Null(type));
  switch (type) {
    case SQLV_INT:
    case SQLV_BOOL:
      for (jint x : ArrayItems(env_, c.get(), cGetIntArray_, &JNIEnv::GetIntArrayRegion))
        param.values.push_back(SqlValue::Int(x, type));
      return;
    case SQLV_DOUBLE:
    case SQLV_DATE:
      for (jdouble x : ArrayItems(env_, c.get(), cGetDoubleArray_, &JNIEnv::GetDoubleArrayRegion))
        param.values.push_back(SqlValue::Double(x, type));
      return;
    case SQLV_STRING:
    case SQLV_WSTRING: {
      LocalRef<jobjectArray> a(env_, static_cast<jobjectArray>(env_->CallObjectMethod(c.get(), cGetStringArray_)));
      Check();
      if (!a) return;
      const jsize n = env_->GetArrayLength(a.get());
      for (jsize i = 0; i < n; ++i) {
        LocalRef<jstring> s(env_, static_cast<jstring>(env_->GetObjectArrayElement(a.get(), i)));
        Check();
        // Null strings are passed over because the null added above already stands for them,
        // however many there are.
        if (!s) continue;
        if (type == SQLV_STRING)
          param.values.push_back(SqlValue::Text(host::JavaStringToText(env_, s.get())));
        else
          param.values.push_back(SqlValue::Wide(host::JavaStringToWide(env_, s.get())));
      }
      return;
    }
    // An array of another type adds no items, so the values are empty or hold just the null.
    default: return;
  }
}

}  // namespace sqlgen
