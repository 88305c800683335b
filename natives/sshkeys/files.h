// Key files as text: PuTTY private key files (PPK, versions 1 to 3) and SSH-2 public keys
// (the public part of a PPK, RFC 4716 blocks and the OpenSSH one-line form).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "natives/sshkeys/keys.h"
#include "natives/sshkeys/wire.h"

namespace sshkeys {

// True when text is a PPK whose Encryption header says aes256-cbc.
bool PpkIsEncrypted(std::string_view text);

// Loads an unencrypted PPK after checking its MAC. On failure returns null and sets error to
// the reason ("MAC failed", "file format error", ...).
std::unique_ptr<Key> LoadPpkPrivate(std::string_view text, std::string& comment, std::string& error);

// Reads the public key of a public key file or of a PPK: its algorithm name, blob and comment.
// On failure returns false and sets error to the reason.
bool LoadPublicKey(std::string_view text, std::string& algorithm, Bytes& blob, std::string& comment,
                   std::string& error);

}  // namespace sshkeys
