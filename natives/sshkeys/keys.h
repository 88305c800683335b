// SSH-2 key algorithms over libgcrypt: keys built from their public and private blobs, the
// signature blobs of RFC 4253 (ssh-rsa, ssh-dss), RFC 8332 (rsa-sha2-256/512), RFC 5656
// (ecdsa-sha2-nistp256/384/521) and RFC 8709 (ssh-ed25519, ssh-ed448).
#pragma once
#include <memory>
#include <string_view>

#include "natives/sshkeys/wire.h"

struct gcry_sexp;

namespace sshkeys {

enum class KeyFamily { kRsa, kDsa, kEcdsa, kEdDsa };

struct KeyAlg {
  const char* name;      // the algorithm's name, which its signatures carry
  const char* keyType;   // the type string of its key blobs (ssh-rsa for all three RSA names)
  KeyFamily family;
  int hash;              // libgcrypt digest of the signed data (RSA, DSA, ECDSA)
  const char* curve;     // libgcrypt curve name (ECDSA, EdDSA)
  const char* curveId;   // the curve identifier inside ECDSA blobs
  size_t fieldBytes;     // coordinate size (ECDSA), key and half-signature size (EdDSA)
};

// Null when the kit has no algorithm of that name.
const KeyAlg* FindKeyAlg(std::string_view name);

// Sets libgcrypt up once per process; every entry of the kit that uses it calls this first.
void InitCryptoKit();

// Raised through when libgcrypt runs out of memory: throws adt::Exception "eddsa: out of memory".
[[noreturn]] void CryptoKitOutOfMemory();

class Key {
 public:
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Null when the blob does not decode as a key of that algorithm.
  static std::unique_ptr<Key> FromPublicBlob(const KeyAlg& alg, ByteView publicBlob);
  // Null when either blob does not decode or the public blob is not the public half of the
  // private one (a key file's public lines are not always covered by its MAC).
  static std::unique_ptr<Key> FromPrivateBlobs(const KeyAlg& alg, ByteView publicBlob, ByteView privateBlob);

  const KeyAlg& Alg() const noexcept { return *alg_; }

  // Appends the signature blob of data to out; false when the signing operation fails.
  bool Sign(ByteView data, Bytes& out) const;
  // True when sig is this algorithm's valid signature blob of data.
  bool Verify(ByteView sig, ByteView data) const;

 private:
  explicit Key(const KeyAlg& alg) : alg_(&alg) {}

  const KeyAlg* alg_;
  gcry_sexp* public_ = nullptr;
  gcry_sexp* secret_ = nullptr;
  size_t modulusBytes_ = 0;  // RSA signatures are padded to it; DSA's q size
  Bytes point_, seed_;       // EdDSA: the public key and the private seed
};

}  // namespace sshkeys
