// Public key texts through the checking path of the signature natives. The input is a form byte,
// a signature blob and the signed data as SSH strings, then the key text. An even form byte takes
// the text as a whole public key file (PPK, RFC 4716 or an OpenSSH line); an odd one as the body
// of an RFC 4716 block, wrapped as verifyAuthorizedKey wraps it.
#include <cstdint>
#include <string>

#include "base/exceptions.h"
#include "base/strings.h"
#include "fuzz/fuzz_support.h"
#include "natives/eddsa.h"
#include "natives/sshkeys/keys.h"
#include "natives/sshkeys/wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  sshkeys::InitCryptoKit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t form = data[0];
  sshkeys::WireReader in(sshkeys::ByteView(data + 1, size - 1));
  const sshkeys::ByteView sig = in.String(), message = in.String();
  if (in.Failed()) return 0;
  const size_t used = 1 + 8 + sig.size + message.size;
  std::string text(reinterpret_cast<const char*>(data + used), size - used);
  try {
    if (form & 1) {
      if (!text.empty() && text.back() != '\n') text += '\n';
      adt::StringBuilder keyFile;
      natives::FormatSsh2PublicKey(text, keyFile);
      text.assign(keyFile.Data(), size_t(keyFile.Length()));
    }
    std::string failure;
    natives::CheckSignatureWithPublicKey(message, text, sig, failure);
  } catch (const adt::Exception&) {
  }
  return 0;
}
