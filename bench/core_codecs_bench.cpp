// CRC-64 and base64 of the Core natives at 1 KB, 1 MB and 64 MB, called through JNI as the Java
// side calls them (the array copied in, the result made a Java object), beside OpenSSL's base64
// on the same bytes and java.util.Base64 called through JNI from the same JVM on the same Java
// arrays and strings. The JVM is created once for the whole run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "host/java_bridge.h"
#include "natives/natives.h"

namespace {

JNIEnv* gEnv = nullptr;
jclass gCore = nullptr;

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::mt19937_64 random(n);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = random();
    for (size_t k = 0; k < 8 && i + k < n; ++k) bytes[i + k] = uint8_t(v >> (8 * k));
  }
  return bytes;
}

// A global reference to a Java byte array holding n random bytes.
jbyteArray JavaBytes(size_t n) {
  const std::vector<uint8_t> bytes = RandomBytes(n);
  jbyteArray local = gEnv->NewByteArray(jsize(n));
  gEnv->SetByteArrayRegion(local, 0, jsize(n), reinterpret_cast<const jbyte*>(bytes.data()));
  auto global = static_cast<jbyteArray>(gEnv->NewGlobalRef(local));
  gEnv->DeleteLocalRef(local);
  return global;
}

void Crc64Jni(benchmark::State& state) {
  jbyteArray data = JavaBytes(size_t(state.range(0)));
  jmethodID m = gEnv->GetStaticMethodID(gCore, "calcCrc64", "([BI)J");
  for (auto _ : state) benchmark::DoNotOptimize(gEnv->CallStaticLongMethod(gCore, m, data, jint(state.range(0))));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  gEnv->DeleteGlobalRef(data);
}

// A global reference to a Java string holding the base64 text of n random bytes.
jstring JavaBase64Text(size_t n) {
  const std::vector<uint8_t> bytes = RandomBytes(n);
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), int(bytes.size()))));
  jstring local = gEnv->NewStringUTF(text.c_str());
  auto s = static_cast<jstring>(gEnv->NewGlobalRef(local));
  gEnv->DeleteLocalRef(local);
  return s;
}

// java.util.Base64's encoder or decoder object (a global reference) and the method to call on it.
struct JavaCodec {
  jobject codec;
  jmethodID method;
};

JavaCodec JavaBase64(const char* factory, const char* codecClass, const char* name, const char* signature) {
  jclass base64 = host::FindJavaClass(gEnv, "java/util/Base64");
  const std::string type = std::string("()L") + codecClass + ";";
  jobject local = gEnv->CallStaticObjectMethod(base64, gEnv->GetStaticMethodID(base64, factory, type.c_str()));
  jclass cls = host::FindJavaClass(gEnv, codecClass);
  JavaCodec c{gEnv->NewGlobalRef(local), gEnv->GetMethodID(cls, name, signature)};
  for (jobject r : {jobject(base64), local, jobject(cls)}) gEnv->DeleteLocalRef(r);
  return c;
}

// One call a round on the argument (a global reference, released after): the static Core method
// of that name, or the method of a java.util.Base64 codec (released after too).
void TimeCalls(benchmark::State& state, const char* coreMethod, const char* signature, JavaCodec codec,
               jobject argument) {
  const jmethodID core = coreMethod ? gEnv->GetStaticMethodID(gCore, coreMethod, signature) : nullptr;
  for (auto _ : state) {
    jobject out = core ? gEnv->CallStaticObjectMethod(gCore, core, argument)
                       : gEnv->CallObjectMethod(codec.codec, codec.method, argument);
    if (!out) state.SkipWithError("the call failed");
    gEnv->DeleteLocalRef(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  if (codec.codec) gEnv->DeleteGlobalRef(codec.codec);
  gEnv->DeleteGlobalRef(argument);
}

void Base64EncodeJni(benchmark::State& state) {
  TimeCalls(state, "base64ToStr", "([B)Ljava/lang/String;", {}, JavaBytes(size_t(state.range(0))));
}

void Base64DecodeJni(benchmark::State& state) {
  TimeCalls(state, "strToBase64", "(Ljava/lang/String;)[B", {}, JavaBase64Text(size_t(state.range(0))));
}

void Base64EncodeJava(benchmark::State& state) {
  TimeCalls(state, nullptr, nullptr,
            JavaBase64("getEncoder", "java/util/Base64$Encoder", "encodeToString", "([B)Ljava/lang/String;"),
            JavaBytes(size_t(state.range(0))));
}

void Base64DecodeJava(benchmark::State& state) {
  TimeCalls(state, nullptr, nullptr,
            JavaBase64("getDecoder", "java/util/Base64$Decoder", "decode", "(Ljava/lang/String;)[B"),
            JavaBase64Text(size_t(state.range(0))));
}

void Base64EncodeOpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> bytes = RandomBytes(size_t(state.range(0)));
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  for (auto _ : state) benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), bytes.data(), int(bytes.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Base64DecodeOpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> bytes = RandomBytes(size_t(state.range(0)));
  std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(text.data(), bytes.data(), int(bytes.size()));
  std::vector<unsigned char> out(bytes.size() + 3);
  for (auto _ : state) benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), n));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Crc64Jni)->Apply(Sizes);
BENCHMARK(Base64EncodeJni)->Apply(Sizes);
BENCHMARK(Base64EncodeJava)->Apply(Sizes);
BENCHMARK(Base64EncodeOpenSsl)->Apply(Sizes);
BENCHMARK(Base64DecodeJni)->Apply(Sizes);
BENCHMARK(Base64DecodeJava)->Apply(Sizes);
BENCHMARK(Base64DecodeOpenSsl)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qvx-core-bench";
  std::filesystem::create_directories(dir);
  adt::SetLogBasePath((dir / "qvx").c_str());
  adt::SetLogRetention(0);
  host::SetNativeClassTables(natives::RegistrationTables);
  host::Settings.JvmSearchDir = "/usr/lib/jvm";
  host::Settings.JavaHeapMax = 1024;  // room for the 64 MB texts and arrays
  // The heap is touched at start, as a server's is after its first minutes: otherwise the
  // results of the calls land on pages the process touches for the first time.
  host::Settings.JvmExtraOptions.Add("-XX:+AlwaysPreTouch");
  host::Settings.JvmClassPath = (std::string(QVX_JAVA_JARS) + "/agent.jar").c_str();
  try {
    host::CreateJvm();
    gEnv = host::GetThreadJniEnv();
    gCore = static_cast<jclass>(gEnv->NewGlobalRef(host::FindJavaClass(gEnv, "norvel/agent/Core")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "JVM: %s\n", e.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  host::DestroyJvm();
  return 0;
}
