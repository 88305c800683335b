// Signatures of norvel/agent/EdDsa: SSH-2 keys given as text (a PPK private key, a public key
// file or the body of an RFC 4716 block), the signature blobs of the SSH-2 protocol.
#pragma once
#include <string>
#include <string_view>

#include "base/strings.h"
#include "natives/sshkeys/wire.h"

namespace natives {

// Signs data with a PPK private key. On failure returns false with the failure text: "The
// private key is encrypted" (never decrypted here) or "Invalid private key: " and the reason.
bool SignWithPrivateKey(std::string_view keyText, sshkeys::ByteView data, sshkeys::Bytes& signature,
                        std::string& failure);

// Checks signature over data with a public key file (or a PPK's public part). On failure returns
// false with "Invalid public key: " and the reason, "puttygen: unable to decode public key" or
// "Invalid signature".
bool CheckSignatureWithPublicKey(sshkeys::ByteView data, std::string_view keyText, sshkeys::ByteView signature,
                                 std::string& failure);

// Wraps the body of an RFC 4716 block (ending with a line feed) in its begin and end lines.
void FormatSsh2PublicKey(std::string_view body, adt::StringBuilder& out);

}  // namespace natives
