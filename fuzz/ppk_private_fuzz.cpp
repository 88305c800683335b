// Private key texts through the signing path of the signature natives. The first byte picks the
// form: even, the rest is the key text as it stands; odd, the rest is a run of SSH strings
// (algorithm, comment, public blob, private blob, data) written as an unencrypted PPK of the
// version the byte names (1 to 3) with a MAC that checks, so that the key parts themselves are
// reached. A key that signs must verify its own signature through its public part.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/exceptions.h"
#include "fuzz/fuzz_support.h"
#include "natives/eddsa.h"
#include "natives/sshkeys/wire.h"
#include "tests/natives/ssh_key_forms.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  sshkeys::InitCryptoKit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t form = data[0];
  std::string text, message = "fuzz";
  if (form & 1) {
    sshkeys::WireReader in(sshkeys::ByteView(data + 1, size - 1));
    eddsa_test::PpkParts parts;
    parts.algorithm = std::string(in.String().Text());
    parts.comment = std::string(in.String().Text());
    parts.publicBlob = std::string(in.String().Text());
    parts.privateBlob = std::string(in.String().Text());
    message = std::string(in.String().Text());
    // Header values end at a line end: the writer would not put one inside.
    if (parts.algorithm.find_first_of("\r\n") != std::string::npos ||
        parts.comment.find_first_of("\r\n") != std::string::npos)
      return 0;
    text = eddsa_test::MakePpk((form >> 1) % 3 + 1, parts);
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  try {
    sshkeys::Bytes signature;
    std::string failure;
    if (natives::SignWithPrivateKey(text, sshkeys::ByteView(message), signature, failure) &&
        !natives::CheckSignatureWithPublicKey(sshkeys::ByteView(message), text, signature.View(), failure))
      std::abort();  // a key that signs falsely
    // The same text taken as a public key file.
    natives::CheckSignatureWithPublicKey(sshkeys::ByteView(message), text, sshkeys::ByteView(data, size), failure);
  } catch (const adt::Exception&) {
  }
  return 0;
}
