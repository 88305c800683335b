// SSH-2 key and signature blobs through the key kit: the input is a run of SSH strings (algorithm
// name, public blob, private blob, signature blob, data). Public keys verify the signature; a
// private key that loads signs the data, and its own public key must accept that signature.
// No blob may make libgcrypt abort or loop.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/exceptions.h"
#include "fuzz/fuzz_support.h"
#include "natives/sshkeys/keys.h"
#include "natives/sshkeys/wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  sshkeys::InitCryptoKit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sshkeys::WireReader in(sshkeys::ByteView(data, size));
  const sshkeys::ByteView name = in.String(), pub = in.String(), priv = in.String(), sig = in.String();
  const sshkeys::ByteView message = in.String();
  const sshkeys::KeyAlg* alg = sshkeys::FindKeyAlg(name.Text());
  if (!alg) return 0;
  try {
    std::unique_ptr<sshkeys::Key> publicKey = sshkeys::Key::FromPublicBlob(*alg, pub);
    if (publicKey) publicKey->Verify(sig, message);
    std::unique_ptr<sshkeys::Key> privateKey =
        sshkeys::Key::FromPrivateBlobs(*alg, pub, priv);
    sshkeys::Bytes signature;
    if (privateKey && privateKey->Sign(message, signature)) {
      if (!publicKey || !publicKey->Verify(signature.View(), message)) std::abort();  // a key that signs falsely
    }
  } catch (const adt::Exception&) {
  }
  return 0;
}
