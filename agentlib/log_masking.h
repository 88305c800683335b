// What a log line repeats of a value from outside (a JVM option, a key line, a switch and its
// value, a database): its control bytes as \xNN (adt::AppendLogValue) and its secrets as "***".
#pragma once
#include <cstdint>

#include "base/log.h"
#include "base/strings.h"

namespace host {

// True when a part of the name is a secret word: password, passwd, pass, passphrase, pwd,
// secret, token, apikey or a form of "пароль", in any case, in Windows-1251 or in UTF-8; or
// key as the name's last part. A part is a run of letters (any other byte parts them), or a
// piece of one cut where a small letter is followed by a capital or a run of capitals by a
// capitalised word: keyStorePassword, db.pass, db_passwd, apiKey, API_KEY, client_secret and
// accessToken are secret; keytab, keyStore, passive and monkey are not.
bool IsSecretName(adt::StringView name) noexcept;

// Appends a value from outside for a log line, written as adt::AppendLogValue writes it (at
// most limit bytes), with its secrets shown as "***":
// - the value of a key whose name is secret (IsSecretName; an option's "-D" is no part of the
//   name). A key starts the value or follows "?", "&", ";", ",", "=", ":", a blank or a tab; its
//   value follows "=" or ":", blanks around them allowed. The value runs to the value's end when
//   the key starts the value, follows an "=" or ":", or is one of the value's first words (the
//   words between blanks before any "=" or ":"), where blanks alone may also part it from its
//   value ("db.PWD x"); after "?" or "&" to the next "&"; after ";" or "," to the next of the
//   same; after a blank to the next blank. A blank after ";" and the like counts as that separator ("a=1; pwd=x"). A
//   value that opens with "{" or a quote runs at least to its closing mark. A secret key inside a
//   hidden value runs the hidden part on to its own value's end.
// - the password of a URL's authority: "scheme://user:password@host".
// - the password of a login "user/password@database" (Oracle's form): in a word (the bytes
//   between blanks, tabs and "="), from its first "/" to its last "@", when a user (the bytes
//   after the word's start or its last ":") stands before that "/".
// Everything else stays readable: "user/db" without "@", "host:port", "scheme://host". The text
// is read once, and only as far as the limit lets the line show it: a secret past that is not
// shown anyway (past it, the bytes left out are counted as they are).
void AppendMaskedForLog(adt::StringBuilder& out, adt::StringView text, uint64_t limit = adt::kLogValueWhole);
// The same for a name and its value, written as "name=value".
void AppendSettingForLog(adt::StringBuilder& out, const char* name, adt::StringView value,
                         uint64_t limit = adt::kLogValueWhole);

}  // namespace host
