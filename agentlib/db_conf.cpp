/*
 * Turns a named section of db.conf into connection settings for the metadata database and for ID
 * generators. DbConfSection::Load pulls tokens from an IniReader, hands the wanted section's key
 * lines to ApplyKey and then fills gaps from the current metadata settings. LoadMetadataDbConf
 * sets the DBConfFileName that ApplyDbConf opens, so it comes first. Passwords can also come from
 * a separate scrambled file, whose read errors are logged without stopping the load.
 */
#include "agentlib/db_conf.h"

#include <cstring>

#include "base/cp1251_literal.h"
#include "base/encodings.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"
#include "base/tagged.h"
#include "agentlib/process_inputs.h"

using namespace adt::literal;

namespace host {

namespace {

struct KindName {
  const char* name;
  int32_t kind;
};

constexpr KindName kKindNames[] = {
    {"IB", kDbInterBase},     {"INTERBASE", kDbInterBase}, {"FIREBIRD_EMBED", kDbInterBase},
    {"ORACLE_ODBC", kDbOracleOdbc}, {"MSSQL", kDbMsSql},   {"ORACLE", kDbOracle},
    {"NATIVE_ORACLE", kDbOracle},   {"ORATNS", kDbOracle}, {"PGSQL", kDbPostgreSql},
    {"MYSQL", kDbMySql},       {"H2", kDbH2},
};

// The keys of a section, in the order they are compared.
enum SectionKey {
  kKeyDbType, kKeyDb, kKeyLogin, kKeyPassword, kKeyPasswordFile, kKeyScheme, kKeyMtdScheme, kKeyMtdLogScheme,
  kKeyDataLogScheme, kKeyValueLogScheme, kKeyOracleDblink, kKeyJdbcUrl, kKeyJdbcDriver, kKeyFirebirdDatapath,
  kKeyEnableAudit, kKeyCount
};

// The position of a name is its SectionKey value, since ApplyKey uses the index of the match as
// the key; a new key needs its name and its enumerator at the same place.
constexpr const char* kKeyNames[kKeyCount] = {
    "db_type",         "db",          "login",         "password",          "password_file",
    "scheme",          "mtdscheme",   "mtdlogscheme",  "data_log_scheme",   "value_log_scheme",
    "oracle_dblink",   "jdbc_url",    "jdbc_driver",   "firebird_datapath", "enable_audit",
};

// Gives null for password, password_file and enable_audit, which ApplyKey treats itself.
// ApplyKey's default branch dereferences the result unchecked, so a new key needs a case here or
// one there.
adt::String* TextField(DbConfSection& s, int key) {
  switch (key) {
    case kKeyDbType: return &s.db_type;
    case kKeyDb: return &s.db;
    case kKeyLogin: return &s.login;
    case kKeyScheme: return &s.scheme;
    case kKeyMtdScheme: return &s.mtdscheme;
    case kKeyMtdLogScheme: return &s.mtdlogscheme;
    case kKeyDataLogScheme: return &s.data_log_scheme;
    case kKeyValueLogScheme: return &s.value_log_scheme;
    case kKeyOracleDblink: return &s.oracle_dblink;
    case kKeyJdbcUrl: return &s.jdbc_url;
    case kKeyJdbcDriver: return &s.jdbc_driver;
    case kKeyFirebirdDatapath: return &s.firebird_datapath;
    default: return nullptr;
  }
}

}  // namespace

int32_t DBKindFromName(const adt::StringView& name) noexcept {
  for (const KindName& k : kKindNames)
    if (name == adt::StringView(k.name)) return k.kind;
  return -1;
}

adt::String ReadPasswordFile(adt::InputStream& stream) {
  adt::StreamTaggedReader reader(stream);
  double number = 0;
  adt::String text;
  // Tag 0 ends the loop. Tag 1 carries the number the key is made from and tag 2 the scrambled
  // text; they may come in either order, since unscrambling waits until the loop is over.
  while (uint8_t tag = reader.NextTag()) {
    if (tag == 1) {
      uint8_t bytes[8];
      reader.ReadValue(bytes, 8);  // another size throws "Invalid tag size(1) ..."
      uint64_t bits = 0;
      // Assembles the double from little-endian bytes whatever the host's order: 00 00 00 00 00 00
      // F0 3F becomes 0x3FF0000000000000, which is 1.0.
      for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
      std::memcpy(&number, &bits, sizeof number);
    } else if (tag == 2) {
      adt::String raw;
      reader.ReadString(raw);
      // A marked text is taken whole: a password byte equal to its key byte scrambles to 0,
      // and the bytes after it belong to the password too.
      if (raw.Length() >= 2 && std::memcmp(raw.Text(), adt::Utf8Marker, 2) == 0)
        text.Assign(raw.Text() + 2, raw.Length() - 2);
      else
        adt::TextToUtf8(raw, text);
    }
  }
  // The key is the number's text, not its bytes, so a change in how FormatDouble writes a number
  // would make existing files unreadable.
  adt::StringBuilder key;
  adt::FormatDouble(key, number);
  adt::String result;
  const int32_t n = text.Length();
  if (n == 0) return result;
  char* out = result.Allocate(n);
  const char* in = text.Text();
  const int32_t keyLength = key.Length();
  // The key text repeats over the password: with the key "12", bytes 0 and 2 are XORed with '1'
  // and byte 1 with '2'. An empty key leaves the bytes as they are and avoids a division by zero.
  for (int32_t i = 0; i < n; ++i) out[i] = char(in[i] ^ (keyLength ? key.Data()[i % keyLength] : 0));
  return result;
}

adt::String ReadPasswordFile(const char* path) {
  adt::File file(path, adt::kFileRead | adt::kShareRead | adt::kOpenExisting | adt::kRegularFile);
  file.SizeAtMost(kPasswordFileLimit);
  try {
    return ReadPasswordFile(static_cast<adt::InputStream&>(file));
  } catch (const adt::TaggedReaderException& e) {
    // The content's faults say which file they come from (the password never appears).
    adt::StringBuilder b;
    adt::AppendQuotedLogValue(b, adt::StringView(path));
    b.AppendText(": ").AppendText(e.what());
    throw adt::TaggedReaderException(adt::String(b).Text());
  }
}

bool ReadPasswordFileSetting(const adt::String& value, const char* homePath, adt::String& password) {
  char path[adt::kMaxPath + 1];
  ResolveConfPath(homePath, value.Text(), path);
  try {
    password = ReadPasswordFile(path);
    return true;
  } catch (const std::exception& e) {
    adt::StringBuilder b;
    adt::AppendExceptionText(e, b);
    adt::WriteLog(adt::kLogError, b.Data());
    return false;
  }
}

// A key that occurs twice takes its last value. password and password_file write the same field,
// so the later line wins there too, unless the file cannot be read.
void DbConfSection::ApplyKey(const IniReader& reader, const char* homePath) {
  const adt::StringView key(reader.key);
  int which = 0;
  while (which < kKeyCount && !key.EqualsNoCase(kKeyNames[which])) ++which;
  switch (which) {
    case kKeyCount:
      return;  // other keys are ignored
    case kKeyPassword: {
      // Takes the raw value because a password may contain what looks like a comment:
      // "password=abc# 1" has the value "abc" but the raw value "abc# 1".
      password = adt::String(reader.RawValue());
      return;
    }
    case kKeyEnableAudit:
      // Any value but "0" turns auditing on, including the empty one of a line without "=".
      enable_audit = !(reader.value == adt::String("0"));
      return;
    case kKeyPasswordFile:
      ReadPasswordFileSetting(reader.value, homePath, password);
      return;
    default:
      *TextField(*this, which) = reader.value;
      return;
  }
}

// found also serves as the "inside the wanted section" flag during the loop. Reading stops at the
// next section header, so a later section of the same name is not merged in.
bool DbConfSection::Load(const char* path, const adt::String& sectionName, const AgentSettings& settings) {
  found = false;
  name = sectionName;
  for (adt::String* text : {&db_type, &db, &login, &password, &scheme, &data_log_scheme, &value_log_scheme,
                            &oracle_dblink, &jdbc_driver, &jdbc_url, &firebird_datapath})
    *text = adt::String();
  enable_audit = false;

  IniReader reader;
  reader.Load(path);
  for (bool done = false; !done;) {
    switch (reader.Next()) {
      case IniSection:
        if (found) {
          done = true;  // the next section: the wanted one has ended
          break;
        }
        found = adt::StringView(reader.section).EqualsNoCase(adt::StringView(name));
        break;
      case IniKeyValue:
        if (found) ApplyKey(reader, settings.HomePath);
        break;
      case IniNoSection:
        break;  // a stray "[" line is no section line: it neither ends nor starts one
      case IniEnd:
        if (!found) return false;
        done = true;
        break;
    }
  }

  if (adt::StringView(db_type).EqualsNoCase("inherited")) db_type = settings.MetabaseDBTypeName;
  // Noted before db is filled, since afterwards an inherited db could not be told from the
  // section's own.
  const bool ownDatabase = !db.IsEmpty();
  if (!ownDatabase) db = settings.MetabaseDB;
  // The metadata credentials go only to the metadata database, and only together: a section
  // that names a server of its own (db or jdbc_url) never receives them.
  if (!ownDatabase && jdbc_url.IsEmpty() && login.IsEmpty() && password.IsEmpty()) {
    login = settings.MetabaseLogin;
    password = settings.MetabasePassword;
  }
  if (scheme.IsEmpty()) scheme = settings.MetabaseScheme;
  if (scheme.IsEmpty()) scheme = settings.MetabaseLogin;
  kind = DBKindFromName(db_type);
  return true;
}

// An unknown type name is not cached, so a later call looks again. Of the two Oracle codes only
// kDbOracle copies MetabaseDB to MetabaseDBTNS.
int32_t MetadataDBKind(AgentSettings& settings) {
  if (settings.MetabaseDBKind >= 0) return settings.MetabaseDBKind;
  const int32_t kind = DBKindFromName(settings.MetabaseDBTypeName);
  if (kind < 0) return settings.MetabaseDBKind;
  settings.MetabaseDBKind = kind;
  if (kind == kDbOracle) settings.MetabaseDBTNS = settings.MetabaseDB;
  return kind;
}

void LoadMetadataDbConf(AgentSettings& settings) {
  char path[adt::kMaxPath + 1];
  FolderOf(settings.ConfFilePath, path);
  adt::AppendPath(path, "db.conf");
  // Set before the early return, because generators with a db_conf need the file name even when
  // MetabaseDBConf is empty.
  adt::CopyPath(settings.DBConfFileName, path);
  if (settings.MetabaseDBConf.IsEmpty()) return;

  DbConfSection section;
  if (!section.Load(settings.DBConfFileName, settings.MetabaseDBConf, settings)) {
    adt::StringBuilder b;
    b.AppendText("Не найдена конфигурация подключения метаданных "_w1251);
    adt::AppendQuotedLogValue(b, adt::StringView(settings.MetabaseDBConf));
    throw adt::Exception(adt::String(b).Text());
  }
  // Drops the cached kind so that the next MetadataDBKind call resolves the new type name.
  settings.MetabaseDBKind = -1;
  settings.MetabaseDBTypeName = section.db_type;
  settings.MetabaseDB = section.db;
  settings.MetabaseLogin = section.login;
  settings.MetabasePassword = section.password;
  settings.MetabaseScheme = section.mtdscheme;
  settings.MetabaseLogScheme = section.mtdlogscheme;
}

void ApplyDbConf(IdGeneratorSettings& record, const AgentSettings& settings) {
  if (record.db_conf.IsEmpty()) return;
  DbConfSection section;
  section.Load(settings.DBConfFileName, record.db_conf, settings);
  record.db_type = section.db_type;
  record.db = section.db;
  record.login = section.login;
  record.password = section.password;
  // With db_conf empty a second call returns at once, so the record is not loaded over again.
  record.db_conf = adt::String();
}

IdGeneratorSettings* ChooseIdGenerator(AgentSettings& settings) {
  IdGeneratorSettings* chosen = nullptr;
  int at = 1;
  while (at < ArgumentCount() && !adt::StringView(Argument(at)).EqualsNoCase("--generator")) ++at;
  if (at < ArgumentCount()) {
    const char* value = at + 1 < ArgumentCount() ? Argument(at + 1) : "";
    if (std::strcmp(value, "internal") == 0) return nullptr;
    const int32_t number = TextToLong(value);
    for (IdGeneratorSettings& g : settings.IdGenerators) {
      // A nonzero TextToLong result is matched against number, so "7" picks the generator numbered
      // 7; otherwise the value must equal function exactly, case included.
      if (number != 0 ? g.number == number : std::strcmp(g.function.Text(), value) == 0) {
        chosen = &g;
        break;
      }
    }
    if (!chosen) {
      adt::StringBuilder b;
      b.AppendText("не найдены настройки генератора "_w1251);
      adt::AppendQuotedLogValue(b, adt::StringView(value));
      throw adt::Exception(adt::String(b).Text());
    }
  } else if (!settings.IdGenerators.empty()) {
    chosen = &settings.IdGenerators.front();
  }
  if (chosen) ApplyDbConf(*chosen, settings);
  return chosen;
}

}  // namespace host
