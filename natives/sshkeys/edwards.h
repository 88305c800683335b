// PureEdDSA of RFC 8032 (Ed25519 and Ed448 with an empty context) on libgcrypt's curve
// arithmetic. libgcrypt's own EdDSA takes the message inside an S-expression, whose items
// hold at most 65535 bytes; these take messages of any length.
#pragma once
#include "natives/sshkeys/keys.h"
#include "natives/sshkeys/wire.h"

namespace sshkeys {

// Appends the raw signature (R and S, 2 × fieldBytes) of data under the seed and its public key.
bool EdDsaSign(const KeyAlg& alg, ByteView seed, ByteView publicKey, ByteView data, Bytes& out);
// True when sig (R and S) is a valid signature of data under publicKey.
bool EdDsaVerify(const KeyAlg& alg, ByteView publicKey, ByteView sig, ByteView data);
// True when publicKey is the canonical encoding of a point of the curve that is not of small order.
bool EdDsaPublicKeyValid(const KeyAlg& alg, ByteView publicKey);
// Appends the public key of a private seed; false when the seed has the wrong size.
bool EdDsaPublicFromSeed(const KeyAlg& alg, ByteView seed, Bytes& out);

}  // namespace sshkeys
