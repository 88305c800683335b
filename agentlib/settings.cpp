#include "agentlib/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "agentlib/db_conf.h"
#include "agentlib/process_inputs.h"
#include "platform/cp1251.h"
#include "platform/files.h"
#include "platform/process.h"

namespace host {

AgentSettings Settings;

AgentSettings::AgentSettings() {
  for (PathBuffer* p : {&KeyStore, &DBConfFileName, &JvmOptionsFile, &PatchPath, &DumpPath, &jwtKeysDir,
                        &ExeFileName, &RootPath, &HomePath, &LogFolderPath, &IniFileName, &ConfFilePath})
    (*p)[0] = 0;
  WWW_AUTHORIZATION_TYPE = "NTLM";
  ldapUserAttr = "samAccountName";
  ldapGroupsAttr = "memberOf";
  conversionServiceAgent = "Сервис"_w1251;
}

void ResetAgentSettings() { Settings = AgentSettings(); }

namespace {

using S = AgentSettings;
using R = ValueRule;

constexpr uint8_t X = kExactCase;

// Every setting that a key and a switch write by the same rule, and those written by
// only one of them. Settings with rules of their own (generator.*, the list families,
// jwt_keys_dir, the LDAP encryption and password file, --login, --jmem and the other
// switches of ParseCommandLine) are handled where they are read.
const SettingDescriptor kDescriptors[] = {
    // Identity, modes and diagnostics.
    {"name", "--name", R::kText, &S::AgentName, 0, 0},
    {"agentid", "--agentid", R::kText, &S::AgentID, 0, 0},
    {"serverid", "--serverid", R::kText, &S::ServerID, 0, 0},
    {nullptr, "--worker-id", R::kNumber, &S::WorkerID, 0, 0},
    {"debug", "--debug", R::kFlag, &S::DebugMode, X, 0},
    {"verbose", "--verbose", R::kFlag, &S::verbose, 0, 0},
    {nullptr, "--locale", R::kText, &S::Locale, 0, 0},
    {nullptr, "--tracesql", R::kFlag, &S::TraceSql, 0, 0},
    {nullptr, "--tracescheme", R::kFlag, &S::TraceScheme, 0, 0},
    {nullptr, "--tracehttp", R::kFlag, &S::TraceHttp, 0, 0},
    {nullptr, "--traceblobfs", R::kFlag, &S::TraceBlobFS, 0, 0},
    {"synclog", "--synclog", R::kFlag, &S::SyncLog, 0, 0},
    {nullptr, "--stats", R::kFlag, &S::StatSlices, 0, 0},
    {"tzoffset", "--tzoffset", R::kHours, &S::tzoffset, 0, 0},
    {nullptr, "--skip-check-integrity", R::kFlag, &S::skipCheckIntegrity, 0, 0},
    {nullptr, "--readonly", R::kFlag, &S::ReadonlyMode, 0, 0},
    // Agent manager and network.
    {"rv_port", nullptr, R::kPortNonZero, &S::AgentManagerPort, 0, 0},
    {nullptr, "--rv-proc", R::kNumber, &S::AgentManagerPid, 0, 0},
    {"cl_port", "--cl_port", R::kLow16, &S::ClientConnectionPort, X, 0},
    {"http_port", "--http_port", R::kNumber, &S::HttpPort, 0, 0},
    {"https_port", "--https_port", R::kNumber, &S::HttpsPort, 0, 0},
    {nullptr, "--ext-http", R::kNumber, &S::extHttpPort, 0, 0},
    {nullptr, "--ext-https", R::kNumber, &S::extHttpsPort, 0, 0},
    {nullptr, "--fqdn", R::kText, &S::FQDN, 0, 0},
    {"key_store", "--key_store", R::kHomePath, &S::KeyStore, 0, 0},
    {"tls-over-tcp", "--tls-over-tcp", R::kFlag, &S::useTlsOverTcp, 0, 0},
    {"http.auth", "--http.auth", R::kConstant, &S::httpAuth, 0, 1},
    {"http.auth.on", "--http.auth.on", R::kConstant, &S::httpAuth, 0, 1},
    {"http.auth.off", "--http.auth.off", R::kConstant, &S::httpAuth, 0, 2},
    {"http.requestheadersize", "--http.requestheadersize", R::kNumber, &S::httpRequestHeaderSize, 0, 0},
    {"web", "--web", R::kFlag, &S::Web, 0, 0},
    {nullptr, "--web-dbg-info", R::kFlag, &S::WebDebugInfo, 0, 0},
    {"anon_http_nodes", "--anon_http_nodes", R::kText, &S::AnonHttpNodes, 0, 0},
    {"use_persistent_sessions", "--use-persistent-sessions", R::kFlag, &S::UsePersistentSessions, 0, 0},
    {"auto-disconnect-time", "--auto-disconnect-time", R::kLow16, &S::autoDisconnectTime, 0, 0},
    {"wasm", "--wasm", R::kFlag, &S::Wasm, 0, 0},
    {nullptr, "--wasm-no-ad", R::kFlag, &S::WasmNoAD, 0, 0},
    {nullptr, "--wasm-login", R::kText, &S::WasmLogin, 0, 0},
    {nullptr, "--wasm-args", R::kText, &S::WasmArgs, 0, 0},
    {nullptr, "--wasm-debug", R::kFlag, &S::WasmDebug, 0, 0},
    {nullptr, "--wasm.ver", R::kText, &S::wasmVer, 0, 0},
    // Metadata database.
    {"db_conf", nullptr, R::kText, &S::MetabaseDBConf, 0, 0},
    {"db_type", nullptr, R::kUpperText, &S::MetabaseDBTypeName, 0, 0},
    {"db", nullptr, R::kText, &S::MetabaseDB, 0, 0},
    {"login", nullptr, R::kText, &S::MetabaseLogin, 0, 0},
    {"password", nullptr, R::kRawText, &S::MetabasePassword, 0, 0},
    {"mtdscheme", "--mtdscheme", R::kText, &S::MetabaseScheme, X, 0},
    {"mtdlogscheme", "--mtdlogscheme", R::kText, &S::MetabaseLogScheme, X, 0},
    {"tns", nullptr, R::kText, &S::MetabaseDBTNS, 0, 0},
    {"orahome", "--orahome", R::kText, &S::OracleHome, 0, 0},
    {"oci", "--oci", R::kFlag, &S::OCI, 0, 0},
    {"masteruser", "--masteruser", R::kText, &S::MasterUser, 0, 0},
    // Database behaviour.
    {nullptr, "--dbclimit", R::kNumber, &S::DbConnectionsLimit, 0, 0},
    {nullptr, "--db.limit", R::kNumber, &S::DbConnectionsLimit, 0, 0},
    {"db.lifetime", "--db.lifetime", R::kSeconds, &S::ConnectionLifetime, 0, 0},
    {"db.checkinterval", "--db.checkinterval", R::kSeconds, &S::ConnectionCheckInterval, 0, 0},
    {"db.killsession", "--db.killsession", R::kFlag, &S::DbKillSession, 0, 0},
    {"db.autotrace", "--db.autotrace", R::kFlag, &S::DbExplainLongSql, 0, 0},
    {"db.h2.synccommit", "--db.h2.synccommit", R::kFlag, &S::H2SyncCommit, 0, 0},
    {"db.h2.legacy", "--db.h2.legacy", R::kFlag, &S::H2Legacy, 0, 0},
    {"db.statement_cache_size", "--db.statement_cache_size", R::kNumber, &S::DbStatementCacheSize, 0, 0},
    {nullptr, "--db.disable-cascading-delete-check", R::kClearFlag, &S::EnableCascadingDeleteCheck, 0, 0},
    {"warn_long_time_sql", nullptr, R::kNumber, &S::WarnLongTimeSql, 0, 0},
    {nullptr, "--maxconnection", R::kNumber, &S::MaxConnectionCount, 0, 0},
    {"maxthreads", "--maxthreads", R::kNumber, &S::MaxThreads, 0, 0},
    {"auditall", "--auditall", R::kFlag, &S::AuditAll, X, 0},
    {nullptr, "--autorollback", R::kFlag, &S::AutoRollback, 0, 0},
    {"schemeTailEmpty", "--schemeTailEmpty", R::kFlag, &S::SchemeTailEmpty, X, 0},
    {nullptr, "--skiprestructureifunchanged", R::kFlag, &S::SkipRestructureIfUnchanged, 0, 0},
    {nullptr, "--skip_repl_fk_check", R::kFlag, &S::SkipCheckReferringIntegrityReplication, 0, 0},
    {"srql.count", "--srql.count", R::kNumber, &S::srqlCount, 0, 0},
    {"verbosereplication", "--verbosereplication", R::kFlag, &S::VerboseReplication, 0, 0},
    {nullptr, "--repl-sample-cl", R::kConstant, &S::ReplSample, 0, 0},
    {nullptr, "--repl-sample-tl", R::kConstant, &S::ReplSample, 0, 1},
    {nullptr, "--repl-store-on-error", R::kFlag, &S::ReplSaveStream, 0, 0},
    {"cleanup_blobfs", "--cleanup_blobfs", R::kFlag, &S::CleanupBlobFS, 0, 0},
    // Java virtual machine.
    {"jvm", "--jvm", R::kText, &S::JVM, 0, 0},
    {"jvm.home", "--jvm.home", R::kText, &S::JvmHome, 0, 0},
    {"jvm.dirs", "--jvm.dirs", R::kText, &S::JvmSearchDir, 0, 0},
    {"jvm.version", "--jvm.version", R::kNumber, &S::JvmRequiredVersion, 0, 0},
    {"jvm.extdir", "--jvm.extdir", R::kText, &S::JvmExtDir, 0, 0},
    {"classpath", nullptr, R::kClassPath, &S::JvmClassPath, 0, 0},
    {"jvmoptions", "--jvmoptions", R::kPathCopy, &S::JvmOptionsFile, 0, 0},
    {"jmem", nullptr, R::kNumber, &S::JavaHeapMax, X, 0},
    {nullptr, "--mem.permgen", R::kNumber, &S::JvmPermGenMb, 0, 0},
    {nullptr, "--gc.default", R::kConstant, &S::GcMode, 0, 1},
    {nullptr, "--gc.g1", R::kConstant, &S::GcMode, 0, 2},
    {nullptr, "--gc.s", R::kConstant, &S::GcMode, 0, 3},
    {nullptr, "--gc.z", R::kConstant, &S::GcMode, 0, 4},
    {nullptr, "--gc.log", R::kFlag, &S::GcLog, 0, 0},
    {"jvmdebug", "--jdebug", R::kText, &S::JvmDebug, 0, 0},
    {"jdbg", "--jdbg", R::kJdwpPort, &S::JvmDebug, 0, 0},
    // Client versions, updates and scheduled jobs.
    {"minclient", "--minclient", R::kText, &S::MinClientVersion, 0, 0},
    {"maxclient", "--maxclient", R::kText, &S::MaxClientVersion, 0, 0},
    {"noupdateclient", "--noupdateclient", R::kFlag, &S::NoUpdateClientInfo, 0, 0},
    {"autoconfirm_update", "--autoconfirm-update", R::kFlag, &S::AutoConfirmAutoupdateClient, X, 0},
    {nullptr, "--mixupdateclient", R::kClearFlag, &S::StrictUpdateClient, 0, 0},
    {nullptr, "--strictupdateclient", R::kFlag, &S::StrictUpdateClient, 0, 0},
    {nullptr, "--notify_new_ver", R::kNumber, &S::NewVersionNotifyPeriod, 0, 0},
    {"getclientlogs", "--getclientlogs", R::kFlag, &S::GetClientLogOnLogin, 0, 0},
    {"update.path", "--update.path", R::kText, &S::PatchConfPath, 0, 0},
    {nullptr, "--enablejobs", R::kClearFlag, &S::DisableJavaSchedJobs, 0, 0},
    // Windows logon and Kerberos.
    {"ad.domain", "--ad.domain", R::kText, &S::ComputerDomainName, 0, 0},
    {"ad.proxy", "--ad.proxy", R::kText, &S::ADProxy, 0, 0},
    {"ad.dc", "--ad.dc", R::kText, &S::AD_DC, kLogSwitch, 0},
    {"krb.service", "--krb.service", R::kText, &S::GssService, kLogKey | kLogSwitch, 0},
    {"krb.httpservice", "--krb.httpservice", R::kText, &S::HttpService, kLogKey | kLogSwitch, 0},
    {"krb.keytab", "--krb.keytab", R::kText, &S::GssKeyTab, kLogKey | kLogSwitch, 0},
    // LDAP.
    {"ldap.host", nullptr, R::kText, &S::ldapHost, 0, 0},
    {"ldap.port", nullptr, R::kLow16, &S::ldapPort, 0, 0},
    {"ldap.group", nullptr, R::kText, &S::ldapGroup, 0, 0},
    {"ldap.auth.dn", nullptr, R::kText, &S::ldapAuthDN, 0, 0},
    {"ldap.auth.password", nullptr, R::kRawText, &S::ldapAuthPassword, 0, 0},
    {"ldap.base.dn", nullptr, R::kText, &S::ldapBaseDN, 0, 0},
    {"ldap.attr.user", nullptr, R::kText, &S::ldapUserAttr, 0, 0},
    {"ldap.attr.groups", nullptr, R::kText, &S::ldapGroupsAttr, 0, 0},
    {"ldap.query.groups", nullptr, R::kFlag, &S::ldapQueryGroups, 0, 0},
    // Logon policy and keys.
    {"auth.period.validity", "--auth.period.validity", R::kNonNegative, &S::authPeriodValidity, 0, 0},
    {"auth.admin.period.validity", "--auth.admin.period.validity", R::kNonNegative, &S::authAdminPeriodValidity, 0, 0},
    {"auth.password.min.length", "--auth.password.min.length", R::kPositive, &S::authPasswordMinLength, 0, 0},
    {"auth.password.admin.length", "--auth.password.admin.length", R::kPositive, &S::authPasswordAdminLength, 0, 0},
    {"auth.password.service.length", "--auth.password.service.length", R::kPositive, &S::authPasswordServiceLength, 0, 0},
    {"auth.fail.count", "--auth.fail.count", R::kNonNegative, &S::authFailCount, 0, 0},
    {"auth.fail.delay.minute", "--auth.fail.delay.minute", R::kNonNegative, &S::authDelayAfterFailedLoginMinutes, 0, 0},
    {"auth.password.complex", "--auth.password.complex", R::kFlag, &S::authPasswordComplex, 0, 0},
    {"auth.password.different", "--auth.password.different", R::kFlag, &S::authPasswordDifferent, 0, 0},
    {"auth.password.not.empty", "--auth.password.not.empty", R::kFlag, &S::authPasswordNotEmpty, 0, 0},
    {nullptr, "--built-in-service-user", R::kFlag, &S::builtInServiceUser, 0, 0},
    {nullptr, "--authorized_keys.path", R::kText, &S::authorizedKeysPath, 0, 0},
    {nullptr, "--authorized_keys.off", R::kFlag, &S::authorizedKeysOff, 0, 0},
    // Conversion service.
    {"conv.srv.host", "--conv.srv.host", R::kText, &S::conversionServiceHost, 0, 0},
    {"conv.srv.port", "--conv.srv.port", R::kPortOr4999, &S::conversionServicePort, 0, 0},
    {"conv.srv.agent", "--conv.srv.agent", R::kText, &S::conversionServiceAgent, 0, 0},
};

bool NameMatches(adt::StringView name, const char* stored, bool exact) {
  return exact ? name == adt::StringView(stored) : name.EqualsNoCase(stored);
}

void LogInfo(const adt::StringBuilder& line) { adt::WriteLog(adt::kLogInfo, line.Data()); }

// Upper case by the ANSI rules of the Windows-1251 code page.
void UpperCaseCp1251(adt::String& text) {
  if (text.IsEmpty()) return;
  text.MakeUnique();
  for (char* p = text.Data(); *p; ++p) {
    uint32_t cp = plat::Cp1251ToCodePoint(uint8_t(*p));
    if ((cp >= 'a' && cp <= 'z') || (cp >= 0x0430 && cp <= 0x044F)) cp -= 0x20;
    else if (cp >= 0x0450 && cp <= 0x045F) cp -= 0x50;
    else if (cp == 0x0491) cp = 0x0490;
    else continue;
    *p = char(plat::CodePointToCp1251(cp));
  }
}

int32_t Low16(int32_t n) { return int32_t(uint32_t(n) & 0xFFFF); }

void SetInteger(AgentSettings& s, const SettingField& f, int32_t n) {
  if (f.integer) s.*f.integer = n;
  else if (f.port) s.*f.port = uint16_t(n);
  else if (f.flag) s.*f.flag = uint8_t(n != 0);
}

// Item "name=path" of a list family: an absolute value as it is, a relative one joined to
// the folder of the file being read.
adt::String FamilyPathItem(adt::StringView name, const adt::String& value, const char* filePath) {
  adt::StringBuilder item;
  item.AppendView(name).AppendChar('=');
  if (!IsRelativePath(value.Text())) {
    item.AppendString(value);
  } else {
    PathBuffer path;
    adt::CopyPath(path, filePath);
    MakeFullPath(path);
    adt::StripFileName(path);
    adt::AppendPath(path, value.Text());
    item.AppendText(path);
  }
  return adt::String(item);
}

void ApplyJwtKeysDir(const adt::String& value, const char* filePath) {
  PathBuffer& out = Settings.jwtKeysDir;
  if (!IsRelativePath(value.Text())) {
    adt::CopyPath(out, value.Text());
    return;
  }
  adt::CopyPath(out, filePath);
  MakeFullPath(out);
  adt::StripFileName(out);
  // The folder, "\" and the value, even when the folder is empty.
  size_t n = std::strlen(out);
  if (n < size_t(adt::kMaxPath)) {
    out[n++] = '\\';
    out[n] = 0;
  }
  for (const char* v = value.Text(); *v && n < size_t(adt::kMaxPath); ++v) out[n++] = *v;
  out[n] = 0;
  adt::AddTrailingBackslash(out);
}

struct GeneratorState {
  IdGeneratorSettings* current = nullptr;

  IdGeneratorSettings& Open(bool identifying) {
    if (!current || (identifying && (current->number != 0 || !current->function.IsEmpty()))) {
      Settings.IdGenerators.emplace_back();
      current = &Settings.IdGenerators.back();
    }
    return *current;
  }
};

bool ApplyGeneratorKey(adt::StringView key, IniReader& reader, GeneratorState& state) {
  if (key == adt::StringView("generator.no")) {
    state.Open(true).number = TextToLong(reader.value.Text());
  } else if (key.EqualsNoCase("generator.function")) {
    state.Open(true).function = reader.value;
  } else if (key.EqualsNoCase("generator.db_conf")) {
    state.Open(false).db_conf = reader.value;
  } else if (key.EqualsNoCase("generator.db_type")) {
    state.Open(false).db_type = reader.value;
  } else if (key.EqualsNoCase("generator.db")) {
    state.Open(false).db = reader.value;
  } else if (key.EqualsNoCase("generator.login")) {
    state.Open(false).login = reader.value;
  } else if (key.EqualsNoCase("generator.password")) {
    state.Open(false).password.AssignView(reader.RawValue());
  } else {
    return false;
  }
  return true;
}

bool ApplyFamilyKey(adt::StringView key, IniReader& reader, const char* filePath) {
  struct Family {
    const char* prefix;
    adt::StringList AgentSettings::*list;
    bool path;
  };
  static const Family kFamilies[] = {
      {"mount_point.", &S::MountPoints, true},
      {"blobfs.", &S::BlobFsList, true},
      {"shared_blobfs.", &S::SharedBlobFsList, true},
      {"jwt_source.", &S::JwtSources, false},
  };
  for (const Family& f : kFamilies) {
    adt::StringView prefix(f.prefix);
    if (!key.StartsWith(prefix)) continue;
    adt::StringView name(key.Data() + prefix.Length(), key.Length() - prefix.Length());
    if (f.path) {
      (Settings.*f.list).Add(FamilyPathItem(name, reader.value, filePath));
    } else {
      adt::StringBuilder item;
      item.AppendView(name).AppendChar('=').AppendString(reader.value);
      (Settings.*f.list).Add(adt::String(item));
    }
    return true;
  }
  return false;
}

void ApplyConfFile(const char* path) {
  IniReader reader;
  reader.separator = '=';
  reader.slashComments = false;
  reader.Load(path);
  ApplyConfKey(reader, path);
}

}  // namespace

const SettingDescriptor* SettingDescriptors(size_t* count) noexcept {
  *count = sizeof(kDescriptors) / sizeof(kDescriptors[0]);
  return kDescriptors;
}

const SettingDescriptor* FindKeyDescriptor(adt::StringView key) noexcept {
  for (const SettingDescriptor& d : kDescriptors)
    if (d.key && NameMatches(key, d.key, (d.flags & kExactCase) != 0)) return &d;
  return nullptr;
}

const SettingDescriptor* FindSwitchDescriptor(adt::StringView arg) noexcept {
  for (const SettingDescriptor& d : kDescriptors)
    if (d.switchName && arg.EqualsNoCase(d.switchName)) return &d;
  return nullptr;
}

int32_t TextToLong(const char* text) noexcept {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > int64_t(2147483648LL)) n = 2147483648LL;  // saturates like the C runtime
  }
  if (negative) return int32_t(-n);
  return n > 2147483647 ? 2147483647 : int32_t(n);
}

double TextToDouble(const char* text) noexcept { return std::strtod(text, nullptr); }

void ApplySetting(AgentSettings& s, const SettingDescriptor& d, const adt::String& value, adt::StringView rawValue) {
  const SettingField& f = d.field;
  switch (d.rule) {
    case R::kText:
      s.*f.text = value;
      break;
    case R::kRawText:
      (s.*f.text).AssignView(rawValue);
      break;
    case R::kUpperText:
      s.*f.text = value;
      UpperCaseCp1251(s.*f.text);
      break;
    case R::kNumber:
      SetInteger(s, f, TextToLong(value.Text()));
      break;
    case R::kLow16:
      SetInteger(s, f, Low16(TextToLong(value.Text())));
      break;
    case R::kPortNonZero: {
      int32_t port = Low16(TextToLong(value.Text()));
      if (port != 0) SetInteger(s, f, port);
      break;
    }
    case R::kPortOr4999: {
      int32_t port = Low16(TextToLong(value.Text()));
      SetInteger(s, f, port == 0 ? 4999 : port);
      break;
    }
    case R::kSeconds:
      SetInteger(s, f, int32_t(uint32_t(TextToLong(value.Text())) * 1000u));
      break;
    case R::kHours: {
      double minutes = TextToDouble(value.Text()) * 60;
      // Out of range (and NaN) gives what the processor's truncating conversion gives.
      SetInteger(s, f, minutes > -2147483649.0 && minutes < 2147483648.0 ? int32_t(minutes) : INT32_MIN);
      break;
    }
    case R::kNonNegative: {
      int32_t n = TextToLong(value.Text());
      SetInteger(s, f, n < 0 ? 0 : n);
      break;
    }
    case R::kPositive: {
      int32_t n = TextToLong(value.Text());
      if (n >= 1) SetInteger(s, f, n);
      break;
    }
    case R::kFlag:
      SetInteger(s, f, 1);
      break;
    case R::kClearFlag:
      SetInteger(s, f, 0);
      break;
    case R::kConstant:
      SetInteger(s, f, d.constant);
      break;
    case R::kClassPath:
      // An empty value adds no entry: an empty class-path entry would load classes from
      // the current folder.
      if (value.IsEmpty()) break;
      if ((s.*f.text).IsEmpty()) {
        s.*f.text = value;
      } else {
        adt::StringBuilder b;
        b.AppendString(s.*f.text).AppendChar(';').AppendString(value);
        s.*f.text = adt::String(b);
      }
      break;
    case R::kJdwpPort: {
      // Listens on the loopback interface only: the debugger port takes no password.
      adt::StringBuilder b;
      b.AppendText("-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=127.0.0.1:").AppendString(value);
      s.*f.text = adt::String(b);
      break;
    }
    case R::kHomePath:
      if (!IsRelativePath(value.Text())) {
        adt::CopyPath(s.*f.path, value.Text());
      } else {
        adt::CopyPath(s.*f.path, s.HomePath);
        adt::AppendPath(s.*f.path, value.Text());
      }
      break;
    case R::kPathCopy:
      adt::CopyPath(s.*f.path, value.Text());
      break;
  }
}

bool IsRelativePath(const char* text) noexcept {
  if (!text || !text[0] || !text[1]) return true;
  return !(text[0] == '\\' || text[0] == '/' || text[1] == ':');
}

void ResolveConfPath(const char* base, const char* value, char out[adt::kMaxPath + 1]) {
  if (!IsRelativePath(value)) {
    adt::CopyPath(out, value);
    return;
  }
  adt::CopyPath(out, base);
  adt::AppendPath(out, value);
}

bool IsParentStep(const char* step, size_t n) noexcept {
  size_t dots = 0;
  for (size_t i = 0; i < n; ++i) {
    if (step[i] == '.') ++dots;
    else if (step[i] != ' ') return false;
  }
  return dots >= 2;
}

void MakeFullPath(char path[adt::kMaxPath + 1]) {
  char full[adt::kMaxPath + 1];
  if (plat::FullPathName(path, full, sizeof full) != 0) adt::CopyPath(path, full);
}

void FolderOf(const char* path, char out[adt::kMaxPath + 1]) {
  adt::CopyPath(out, path);
  adt::StripFileName(out);
}

namespace {

// The classpath lines of one file gather here and reach the field once, at the file's end:
// appending each to the field would copy the whole path again for every line.
class ClassPathLines {
 public:
  // The rule of ApplySetting: an empty value adds no entry, the others join with ";".
  void Add(const adt::String& value) {
    if (value.IsEmpty()) return;
    if (!started_) {
      text_.AppendString(Settings.JvmClassPath);
      started_ = true;
    }
    if (text_.Length() > 0) text_.AppendChar(';');
    text_.AppendString(value);
  }
  void Store() {
    if (started_) Settings.JvmClassPath = adt::String(text_);
  }

 private:
  adt::StringBuilder text_;
  bool started_ = false;
};

}  // namespace

void ApplyConfKey(IniReader& reader, const char* filePath) {
  GeneratorState generator;
  ClassPathLines classPath;
  uint64_t unknownKeys = 0;
  for (;;) {
    IniTokenKind kind = reader.Next();
    if (kind == IniEnd) break;
    if (kind != IniKeyValue) continue;
    adt::StringView key(reader.key);
    if (const SettingDescriptor* d = FindKeyDescriptor(key)) {
      if (d->rule == R::kClassPath) {
        classPath.Add(reader.value);
        continue;
      }
      ApplySetting(Settings, *d, reader.value, reader.RawValue());
      if ((d->flags & kLogKey) && Settings.verbose) {
        adt::StringBuilder line;
        line.AppendText("[verbose] read ");
        AppendSettingForLog(line, d->key, adt::StringView(Settings.*d->field.text), adt::kLogValueVerboseLimit);
        LogInfo(line);
      }
      continue;
    }
    if (ApplyGeneratorKey(key, reader, generator)) continue;
    if (ApplyFamilyKey(key, reader, filePath)) continue;
    if (key.EqualsNoCase("jwt_keys_dir")) {
      ApplyJwtKeysDir(reader.value, filePath);
    } else if (key.EqualsNoCase("ldap.auth.password_file")) {
      ReadPasswordFileSetting(reader.value, Settings.HomePath, Settings.ldapAuthPassword);
    } else if (key.EqualsNoCase("ldap.protocol.encryption")) {
      adt::StringView v(reader.value);
      if (v.EqualsNoCase("ldaps") || v.EqualsNoCase("ssl")) Settings.ldapSchemaLDAPS = 1;
      else if (v.EqualsNoCase("starttls") || v.EqualsNoCase("tls")) Settings.ldapStartTLS = 1;
    } else if (Settings.verbose && ++unknownKeys <= kVerboseUnknownKeyLines) {
      adt::StringBuilder line;
      // A line without "=" is all key: "password: xyz" must not show its value.
      line.AppendText("[verbose]Неизвестный параметр конфигурации агентов: "_w1251);
      AppendMaskedForLog(line, adt::StringView(reader.key), adt::kLogValueVerboseLimit);
      LogInfo(line);
    }
  }
  if (unknownKeys > kVerboseUnknownKeyLines) {
    adt::StringBuilder line;
    line.AppendText("[verbose]Ещё неизвестных параметров конфигурации агентов: "_w1251);
    line.AppendUInt64(unknownKeys - kVerboseUnknownKeyLines);
    LogInfo(line);
  }
  classPath.Store();
  if (Settings.ldapPort == 0) Settings.ldapPort = Settings.ldapSchemaLDAPS ? 636 : 389;
}

namespace {

bool EntryExists(const char* path) {
  plat::FindEntry entry;
  plat::Handle h = plat::FindFirst(path, &entry);
  if (h == plat::kInvalidHandle) return false;
  plat::FindClose(h);
  return true;
}

}  // namespace

void ReadAgentConf() {
  PathBuffer path;
  path[0] = 0;
  bool found = false;
  for (int i = 1; i < ArgumentCount() - 1; ++i) {
    if (std::strcmp(Argument(i), "--conf.path") == 0) {
      adt::CopyPath(path, Argument(i + 1));
      found = true;
      break;
    }
  }
  if (!found) {
    FolderOf(Settings.ExeFileName, path);
    adt::AppendPath(path, "qvx.conf");
    found = EntryExists(path);
  }
  if (!found) {
    adt::CopyPath(path, Settings.ExeFileName);
    for (char* p = path; *p; ++p)
      if (*p == '/') *p = '\\';
    char* dot = std::strrchr(path, '.');
    if (dot && !std::strchr(dot, '\\')) *dot = 0;
    size_t n = std::strlen(path);
    for (const char* e = ".conf"; *e && n < size_t(adt::kMaxPath); ++e) path[n++] = *e;
    path[n] = 0;
    found = EntryExists(path);
  }
  if (!found) return;
  adt::CopyPath(Settings.ConfFilePath, path);
  ApplyConfFile(path);
}

void ReadPositionalIni() {
  if (!Settings.IniFileName[0]) return;
  PathBuffer path;
  ResolveConfPath(Settings.RootPath, Settings.IniFileName, path);
  ApplyConfFile(path);
}

}  // namespace host
