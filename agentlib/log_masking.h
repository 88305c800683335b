// What a log line repeats of a value from outside (a JVM option, a key line, a switch and its
// value, a database): its control bytes as \xNN (adt::AppendLogValue) and its secrets as "***".
#pragma once
#include <cstdint>

#include "base/log.h"
#include "base/strings.h"

namespace host {

// True when a part of the name is a secret word and the name names no file. A part is a run of
// letters (any other byte parts them), or a piece of one cut where a small letter is followed by
// a capital or a run of capitals by a capitalised word. A part is secret when it ends with
// password, passwd, passphrase, secret or token, or is pass, pwd, apikey or a form of "пароль",
// in any case, in Windows-1251 or in UTF-8; key is secret as the name's last part. A name whose
// last part is file or path names a file: its value is the file's path, shown. So
// keyStorePassword, sslpassword, PGPASSWORD, authtoken, db.pass, db_passwd, apiKey, API_KEY,
// client_secret and accessToken are secret; keytab, keyStore, passive, bypass, compass, monkey,
// keyboard and jmxremote.password.file are not.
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
//   after the word's start or its last ":") stands before that "/". A login is read only where
//   a database's login can stand: in a word that is a JDBC URL ("jdbc:oracle:thin:u/p@db",
//   perhaps quoted), and in the first word of a database's connection text (the database line,
//   whose text comes from the "db" key, --login or a db.conf section: AppendDatabaseForLog).
//   Anywhere else the same form is a Kerberos principal ("HTTP/host@REALM",
//   "MSSQLSvc/h:1433@REALM") or a path ("keys/x@REALM.keytab"), shown whole.
// Everything else stays readable: "user/db" without "@", "host:port", "scheme://host". The text
// is read once, and only as far as the limit lets the line show it: a secret past that is not
// shown anyway (past it, the bytes left out are counted as they are).
void AppendMaskedForLog(adt::StringBuilder& out, adt::StringView text, uint64_t limit = adt::kLogValueWhole);
// The same for a database's connection text, whose first word may be a login.
void AppendDatabaseForLog(adt::StringBuilder& out, adt::StringView text);
// The same for a name and its value, written as "name=value".
void AppendSettingForLog(adt::StringBuilder& out, const char* name, adt::StringView value,
                         uint64_t limit = adt::kLogValueWhole);

// A Java exception's text for the log, written as one entry (adt::OneLogEntry): each line masked
// as a value from outside (AppendMaskedForLog), its tabs kept, each line break a continuation.
adt::String MaskedLogEntry(const adt::String& text);

}  // namespace host
