// The natives of norvel/agent/EdDsa.
#include "natives/eddsa.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "base/exceptions.h"
#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "natives/native_args.h"
#include "natives/natives.h"
#include "natives/sshkeys/files.h"
#include "natives/sshkeys/keys.h"

namespace natives {

namespace {

// Failure texts reach Java through a 1024-byte buffer: longer ones are cut.
constexpr size_t kFailureTextMax = 1023;

void ThrowEdDsaException(JNIEnv* env, std::string text) {
  if (text.size() > kFailureTextMax) text.resize(kFailureTextMax);
  host::ThrowJavaErrorOrFallback(env, "norvel/adt/NorvelException", text.c_str());
}

// The narrow copy of a key text, wiped when the call ends.
class KeyText {
 public:
  explicit KeyText(adt::String text) : text_(std::move(text)) {}
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() {
    if (text_.Length() > 0) sshkeys::WipeForRelease(text_.Data(), size_t(text_.Length()));
  }
  std::string_view View() const { return {text_.Text(), size_t(text_.Length())}; }

 private:
  adt::String text_;  // the only reference: JavaStringToText made it
};

// Refuses a negative count before anything is allocated.
void CheckCount(jint count) {
  if (count < 0) throw adt::Exception("MemoryBuffer is too big");
}

// A count beyond its array ends the call with the exception (and the wording) the JVM gives for
// such a region, raised before anything of the count's size is made; a null array with a count
// raises NullPointerException. False with the Java exception pending.
bool CountFits(JNIEnv* env, jbyteArray array, jint count) {
  if (count == 0) return true;
  if (NullArgument(env, array, "byte array is null")) return false;
  const jsize length = env->GetArrayLength(array);
  if (count <= length) return true;
  char text[80];
  std::snprintf(text, sizeof text, "Array region 0..%ld out of bounds for length %ld", long(count), long(length));
  if (jclass cls = env->FindClass("java/lang/ArrayIndexOutOfBoundsException")) {
    env->ThrowNew(cls, text);
    env->DeleteLocalRef(cls);
  }
  return false;
}

// The first count bytes of an array that holds them (CountFits said so).
bool CopyArray(JNIEnv* env, jbyteArray array, jint count, sshkeys::Bytes& out) {
  if (count == 0) return true;
  out.Resize(size_t(count));
  env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte*>(out.Data()));
  return !env->ExceptionCheck();
}

// Runs a native's body; failures that leave it become Java exceptions through ThrowEdDsaException.
template <typename Body>
auto Guarded(JNIEnv* env, decltype(std::declval<Body>()()) failed, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const adt::Exception& e) {
    ThrowEdDsaException(env, e.Message().Text());
  } catch (const std::exception& e) {
    ThrowEdDsaException(env, e.what());
  }
  return failed;
}

}  // namespace

bool SignWithPrivateKey(std::string_view keyText, sshkeys::ByteView data, sshkeys::Bytes& signature,
                        std::string& failure) {
  if (sshkeys::PpkIsEncrypted(keyText)) {
    failure = "The private key is encrypted";
    return false;
  }
  std::string comment, error;
  std::unique_ptr<sshkeys::Key> key = sshkeys::LoadPpkPrivate(keyText, comment, error);
  if (!key) {
    failure = "Invalid private key: " + error;
    return false;
  }
  // The signature is sized by itself: the caller takes it whole, however large the key.
  if (!key->Sign(data, signature)) {
    failure = "Invalid private key: signing failed";
    return false;
  }
  return true;
}

bool CheckSignatureWithPublicKey(sshkeys::ByteView data, std::string_view keyText, sshkeys::ByteView signature,
                                 std::string& failure) {
  std::string algorithm, comment, error;
  sshkeys::Bytes blob;
  if (!sshkeys::LoadPublicKey(keyText, algorithm, blob, comment, error)) {
    failure = "Invalid public key: " + error;
    return false;
  }
  const sshkeys::KeyAlg* alg = sshkeys::FindKeyAlg(algorithm);
  std::unique_ptr<sshkeys::Key> key = alg ? sshkeys::Key::FromPublicBlob(*alg, blob.View()) : nullptr;
  if (!key) {
    std::fputs("puttygen: unable to decode public key", stderr);
    failure = "puttygen: unable to decode public key";
    return false;
  }
  if (!key->Verify(signature, data)) {
    failure = "Invalid signature";
    return false;
  }
  return true;
}

void FormatSsh2PublicKey(std::string_view body, adt::StringBuilder& out) {
  out.AppendText("---- BEGIN SSH2 PUBLIC KEY ----\n");
  out.Append(body.data(), int64_t(body.size()));
  out.AppendText("---- END SSH2 PUBLIC KEY ----");
}

}  // namespace natives

using natives::Guarded;

extern "C" JNIEXPORT jbyteArray JNICALL Java_norvel_agent_EdDsa_createSign(JNIEnv* env, jclass, jstring privateKey,
                                                                          jbyteArray data, jint count) {
  return Guarded(env, jbyteArray(nullptr), [&]() -> jbyteArray {
    natives::KeyText key(host::JavaStringToText(env, privateKey));
    natives::CheckCount(count);
    sshkeys::Bytes bytes, signature;
    if (!natives::CountFits(env, data, count) || !natives::CopyArray(env, data, count, bytes)) return nullptr;
    std::string failure;
    if (!natives::SignWithPrivateKey(key.View(), bytes.View(), signature, failure)) {
      natives::ThrowEdDsaException(env, failure);
      return nullptr;
    }
    jbyteArray result = env->NewByteArray(jsize(signature.Size()));
    if (!result) return nullptr;  // OutOfMemoryError is pending
    env->SetByteArrayRegion(result, 0, jsize(signature.Size()), reinterpret_cast<const jbyte*>(signature.Data()));
    return result;
  });
}

extern "C" JNIEXPORT void JNICALL Java_norvel_agent_EdDsa_openSign(JNIEnv* env, jclass, jbyteArray data, jint count,
                                                                  jstring publicKey, jbyteArray sign, jint signCount) {
  Guarded(env, 0, [&]() {
    natives::KeyText key(host::JavaStringToText(env, publicKey));
    natives::CheckCount(count);
    natives::CheckCount(signCount);
    if (!natives::CountFits(env, data, count) || !natives::CountFits(env, sign, signCount)) return 0;
    sshkeys::Bytes bytes, signature;
    if (!natives::CopyArray(env, data, count, bytes) || !natives::CopyArray(env, sign, signCount, signature)) return 0;
    std::string failure;
    if (!natives::CheckSignatureWithPublicKey(bytes.View(), key.View(), signature.View(), failure))
      natives::ThrowEdDsaException(env, failure);
    return 0;
  });
}

extern "C" JNIEXPORT jboolean JNICALL Java_norvel_agent_EdDsa_verifyAuthorizedKey(JNIEnv* env, jclass, jstring keyBody,
                                                                                 jbyteArray data, jint count,
                                                                                 jbyteArray sign, jint signCount) {
  return Guarded(env, jboolean(JNI_FALSE), [&]() -> jboolean {
    natives::KeyText body(host::JavaStringToUtf8(env, keyBody));
    if (body.View().empty()) return JNI_FALSE;
    natives::CheckCount(count);
    natives::CheckCount(signCount);
    if (!natives::CountFits(env, data, count) || !natives::CountFits(env, sign, signCount)) return JNI_FALSE;
    sshkeys::Bytes bytes, signature;
    if (!natives::CopyArray(env, data, count, bytes) || !natives::CopyArray(env, sign, signCount, signature))
      return JNI_FALSE;
    // A body that does not end with a line feed gets one before the end line.
    std::string text(body.View());
    if (text.back() != '\n') text += '\n';
    adt::StringBuilder keyFile;
    natives::FormatSsh2PublicKey(text, keyFile);
    std::string failure;
    const bool valid = natives::CheckSignatureWithPublicKey(
        bytes.View(), std::string_view(keyFile.Data(), size_t(keyFile.Length())), signature.View(), failure);
    return valid ? JNI_TRUE : JNI_FALSE;
  });
}

namespace natives {

namespace {

#define QVX_EDDSA_ROW(name, sig) \
  { const_cast<char*>(#name), const_cast<char*>(sig), reinterpret_cast<void*>(&Java_norvel_agent_EdDsa_##name) }

const JNINativeMethod kRows[] = {
    QVX_EDDSA_ROW(createSign, "(Ljava/lang/String;[BI)[B"),
    QVX_EDDSA_ROW(openSign, "([BILjava/lang/String;[BI)V"),
    QVX_EDDSA_ROW(verifyAuthorizedKey, "(Ljava/lang/String;[BI[BI)Z"),
};

}  // namespace

const host::NativeClassTable& EdDsaNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/EdDsa", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
