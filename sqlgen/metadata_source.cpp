// The hosted Java metadata engine as the generator's metadata source.
#include <mutex>

#include "agentlib/jni_helpers.h"
#include "sqlgen/jni_local.h"
#include "sqlgen/metadata.h"

namespace sqlgen {

namespace {

constexpr const char* kMtdEngine = "norvel/agent/mtd/MtdEngine";

// The node id argument of an engine up-call. The array forms of the calls take it as it is;
// the variadic forms would work the method's signature out again on every call.
class NodeArgument {
 public:
  explicit NodeArgument(double nodeId) noexcept { value_.d = jdouble(nodeId); }
  operator const jvalue*() const noexcept { return &value_; }

 private:
  jvalue value_;
};

// How many local references of its calls a source inside a native leaves to the native's frame.
constexpr int32_t kFramedRefs = 64;

// The engine class and method ids found for the native class of the last requests, shared by
// every thread. The loader of a native's class resolves a name to the same class each time
// once it did, so the engine found for one native class object is the engine for every later
// native call of that class object; the global references keep both classes loaded and with
// them the method ids valid. A request takes its own local reference to the engine class, so a
// request of another class object may replace the record meanwhile.
struct KeptEngine {
  std::mutex lock;
  jclass nativeClass = nullptr;  // global reference
  jclass engine = nullptr;       // global reference
  jmethodID placement = nullptr, content = nullptr, name = nullptr;
};

KeptEngine& Kept() {
  static KeptEngine kept;  // never emptied: a global reference cannot be dropped at exit
  return kept;
}

}  // namespace

// A local reference one call made, released (or left to the native's frame) when it goes.
template <typename T>
class JniMetadataSource::CallRef {
 public:
  CallRef(JniMetadataSource& source, T ref) noexcept : source_(source), ref_(ref) {}
  CallRef(const CallRef&) = delete;
  CallRef& operator=(const CallRef&) = delete;
  ~CallRef() { source_.Release(ref_); }
  T get() const noexcept { return ref_; }

 private:
  JniMetadataSource& source_;
  T ref_;
};

JniMetadataSource::~JniMetadataSource() { Release(engine_); }

void JniMetadataSource::Release(jobject ref) noexcept {
  if (!ref) return;
  if (nativeClass_ && framedRefs_ < kFramedRefs) {
    ++framedRefs_;
    return;
  }
  env_->DeleteLocalRef(ref);
}

bool JniMetadataSource::TakeKeptEngine() {
  KeptEngine& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.lock);
  if (!kept.nativeClass || !env_->IsSameObject(kept.nativeClass, nativeClass_)) return false;
  engine_ = static_cast<jclass>(env_->NewLocalRef(kept.engine));
  if (!engine_) return false;
  placement_ = kept.placement;
  content_ = kept.content;
  name_ = kept.name;
  return true;
}

void JniMetadataSource::KeepEngine() noexcept {
  KeptEngine& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.lock);
  if (kept.nativeClass && env_->IsSameObject(kept.nativeClass, nativeClass_)) return;
  auto nativeClass = static_cast<jclass>(env_->NewGlobalRef(nativeClass_));
  auto engine = static_cast<jclass>(env_->NewGlobalRef(engine_));
  if (!nativeClass || !engine) {
    env_->ExceptionClear();
    if (nativeClass) env_->DeleteGlobalRef(nativeClass);
    if (engine) env_->DeleteGlobalRef(engine);
    return;
  }
  if (kept.nativeClass) {
    env_->DeleteGlobalRef(kept.nativeClass);
    env_->DeleteGlobalRef(kept.engine);
  }
  kept.nativeClass = nativeClass;
  kept.engine = engine;
  kept.placement = placement_;
  kept.content = content_;
  kept.name = name_;
}

JNIEnv* JniMetadataSource::BindEngine() {
  if (!nativeClass_) {
    env_ = host::GetThreadJniEnv();
  } else {
    // Room in the native's frame for the references left to it.
    if (env_->EnsureLocalCapacity(kFramedRefs) != 0) {
      env_->ExceptionClear();
      framedRefs_ = kFramedRefs;
    }
    if (TakeKeptEngine()) return env_;
  }
  jclass engine = host::FindJavaClass(env_, kMtdEngine);
  try {
    placement_ = host::GetJavaStaticMethod(env_, engine, "JNI_getNodePlacement", "(D)I");
    content_ = host::GetJavaStaticMethod(env_, engine, "JNI_getRuntimeNodeContent", "(D)[B");
    name_ = host::GetJavaStaticMethod(env_, engine, "getNodeName", "(D)Ljava/lang/String;");
  } catch (...) {
    env_->DeleteLocalRef(engine);
    throw;
  }
  engine_ = engine;
  if (nativeClass_) KeepEngine();
  return env_;
}

int32_t JniMetadataSource::NodePlacement(double nodeId) {
  JNIEnv* env = Bind();
  const jint placement = env->CallStaticIntMethodA(engine_, placement_, NodeArgument(nodeId));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  return placement;
}

void JniMetadataSource::NodeContent(double nodeId, adt::ByteBuffer& out) {
  JNIEnv* env = Bind();
  CallRef<jbyteArray> array(*this, static_cast<jbyteArray>(env->CallStaticObjectMethodA(engine_, content_, NodeArgument(nodeId))));
  // A failing call also answers null: its exception comes first.
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  CopyByteArray(env, array.get(), out);
}

adt::String JniMetadataSource::NodeName(double nodeId) {
  JNIEnv* env = Bind();
  CallRef<jstring> name(*this, static_cast<jstring>(env->CallStaticObjectMethodA(engine_, name_, NodeArgument(nodeId))));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  return host::JavaStringToText(env, name.get());
}

FieldText MetadataSource::NodeNameIn(double nodeId, RequestArena&) { return FieldText(NodeName(nodeId)); }

FieldText JniMetadataSource::NodeNameIn(double nodeId, RequestArena& arena) {
  JNIEnv* env = Bind();
  CallRef<jstring> name(*this, static_cast<jstring>(env->CallStaticObjectMethodA(engine_, name_, NodeArgument(nodeId))));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  struct Room {
    RequestArena* arena;
    char* text;
  } room{&arena, nullptr};
  const int32_t length = host::JavaStringToText(
      env, name.get(),
      [](void* context, int32_t n) {
        auto* r = static_cast<Room*>(context);
        r->text = static_cast<char*>(r->arena->Allocate(size_t(n) + 1));
        r->text[n] = 0;
        return r->text;
      },
      &room);
  return length == 0 ? FieldText() : FieldText(room.text, length);
}

}  // namespace sqlgen
