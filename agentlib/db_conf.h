// Database connection settings: the sections of db.conf, password files, the database kind
// codes, the metadata connection named by db_conf and the choice of the ID generator.
#pragma once
#include <cstdint>

#include "base/streams.h"
#include "base/strings.h"
#include "agentlib/ini_reader.h"
#include "agentlib/settings.h"

namespace host {

// DBKind codes shared with the Java side.
enum : int32_t {
  kDbInterBase = 0,
  kDbOracleOdbc = 2,
  kDbMsSql = 3,
  kDbMetadataOwn = 4,  // a node connection that uses the metadata database's own
  kDbOracle = 6,
  kDbPostgreSql = 8,
  kDbMySql = 9,
  kDbH2 = 10,
};

// The kind of a database type name (exact case, whole text); -1 when unknown or empty.
int32_t DBKindFromName(const adt::StringView& name) noexcept;

// One named connection of db.conf.
struct DbConfSection {
  bool found = false;
  int32_t kind = -1;
  adt::String name;
  adt::String db_type;
  adt::String db;
  adt::String login;
  adt::String password;
  adt::String scheme;
  adt::String data_log_scheme;
  adt::String value_log_scheme;
  adt::String oracle_dblink;
  bool enable_audit = false;
  adt::String jdbc_driver;
  adt::String jdbc_url;
  adt::String firebird_datapath;
  adt::String mtdscheme;
  adt::String mtdlogscheme;

  // Fills the record from the section `name` of the file at path; true when found. A found
  // section then inherits from the metadata settings of `settings`: db_type "inherited" (any
  // case) becomes the metadata type; an empty db the metadata db; an empty login and password
  // the metadata pair, only when both are empty and the section names no db of its own; an
  // empty scheme the metadata scheme, else the metadata login.
  // Throws the adt::IOException of IniReader::Load when the file cannot be read.
  bool Load(const char* path, const adt::String& sectionName, const AgentSettings& settings = Settings);
  // Stores the key line the reader stands on. password_file is resolved against homePath;
  // a password file that cannot be read is logged at ERR and leaves the password unchanged.
  void ApplyKey(const IniReader& reader, const char* homePath);
};

// A password file holds a number and a short text.
inline constexpr int64_t kPasswordFileLimit = 65536;

// Reads a password file from its start and returns the unscrambled password.
// Throws the tagged reader's errors on a truncated file or a number that is not 8 bytes.
adt::String ReadPasswordFile(adt::InputStream& stream);
// Opens the password file at path (an existing regular file of at most kPasswordFileLimit
// bytes, shared reading) and reads it. Throws the adt::IOException of the open (a pipe or a
// device is refused at once); errors of the content name the file.
adt::String ReadPasswordFile(const char* path);

// The password file that a configuration value names: the value resolved against homePath,
// opened and read into password. A failure is logged at ERR with the file's path (the file is
// what the line is about) and leaves password unchanged (false).
bool ReadPasswordFileSetting(const adt::String& value, const char* homePath, adt::String& password);

// The metadata database's kind, cached in MetabaseDBKind; Oracle kinds also set MetabaseDBTNS.
int32_t MetadataDBKind(AgentSettings& settings = Settings);

// Sets DBConfFileName beside ConfFilePath and, when MetabaseDBConf is set, replaces the
// metadata connection by that section. Throws adt::Exception when the section is missing.
void LoadMetadataDbConf(AgentSettings& settings = Settings);

// The generator chosen by "--generator <no|function|internal>" among IdGenerators (the first
// one without the switch), with its db_conf section applied; null for none. Throws
// adt::Exception when the switch names no configured generator.
IdGeneratorSettings* ChooseIdGenerator(AgentSettings& settings = Settings);

// Replaces db_type, db, login and password of the record by its db_conf section (empty when
// the section is missing) and clears db_conf.
void ApplyDbConf(IdGeneratorSettings& record, const AgentSettings& settings = Settings);

}  // namespace host
