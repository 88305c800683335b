// The agent's settings: one process-wide record, filled during start-up from qvx.conf,
// the environment, the command line and the positional ini file, read afterwards.
// Fields published to the Java side carry the Java field names.
#pragma once
#include <cstdint>
#include <vector>

#include "base/containers.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "agentlib/ini_reader.h"
#include "agentlib/log_masking.h"

namespace host {

// A path of at most 260 characters and its terminating 0.
using PathBuffer = char[adt::kMaxPath + 1];

// One ID-generator record of the configuration (generator.* keys).
struct IdGeneratorSettings {
  adt::String db_conf;
  adt::String db_type;
  adt::String db;
  adt::String login;
  adt::String password;
  int32_t number = 0;
  adt::String function;
};

inline constexpr int32_t kTzOffsetNotSet = 2147483647;

struct AgentSettings {
  AgentSettings();

  // Identity, modes and diagnostics.
  adt::String AgentName;
  adt::String AgentID;
  adt::String ServerID;
  int32_t WorkerID = 0;
  int32_t ProcessID = 0;
  uint8_t Alone = 0;
  adt::String AloneName;
  uint8_t ConsoleDialog = 0;
  uint8_t EmbeddedMode = 0;
  uint8_t DebugMode = 0;
  uint8_t verbose = 0;
  uint8_t SafeMode = 0;
  adt::String SafeModeUserName;
  uint8_t ReadonlyMode = 0;
  uint8_t BackupMode = 0;
  adt::String BackupFileName;
  uint8_t DebugVersion = 0;
  adt::String DebugMail;
  adt::String Locale;
  adt::String AgentWelcome;
  uint8_t TraceSql = 0;
  uint8_t TraceScheme = 0;
  uint8_t TraceHttp = 0;
  uint8_t TraceBlobFS = 0;
  uint8_t SyncLog = 0;
  uint8_t DisableLog = 0;
  adt::String SysLogFileName;
  int32_t LogTailDays = 7;
  uint8_t StatSlices = 0;
  int32_t tzoffset = kTzOffsetNotSet;
  uint8_t skipCheckIntegrity = 0;

  // Agent manager and network.
  uint16_t AgentManagerPort = 5002;
  int32_t AgentManagerPid = 0;
  uint16_t ClientConnectionPort = 0;
  int32_t HttpPort = 0;
  int32_t HttpsPort = 0;
  int32_t extHttpPort = 0;
  int32_t extHttpsPort = 0;
  adt::String FQDN;
  PathBuffer KeyStore;
  uint8_t useTlsOverTcp = 0;
  int32_t httpAuth = 0;
  int32_t httpRequestHeaderSize = 0;
  uint8_t Web = 0;
  uint8_t WebDebugInfo = 0;
  adt::String AnonHttpNodes;
  uint8_t UsePersistentSessions = 0;
  int32_t autoDisconnectTime = 0;
  uint8_t Wasm = 0;
  uint8_t WasmNoAD = 0;
  adt::String WasmLogin;
  adt::String WasmArgs;
  uint8_t WasmDebug = 0;
  adt::String wasmVer;

  // Metadata database.
  adt::String MetabaseDBConf;
  adt::String MetabaseDBTypeName;
  int32_t MetabaseDBKind = -1;
  adt::String MetabaseDB;
  adt::String MetabaseLogin;
  adt::String MetabasePassword;
  adt::String MetabaseScheme;
  adt::String MetabaseLogScheme;
  adt::String MetabaseDBTNS;
  adt::String OracleHome;
  uint8_t OCI = 0;
  adt::String MasterUser;
  PathBuffer DBConfFileName;
  uint8_t ReadPositionalIniEnabled = 1;

  // Database behaviour.
  int32_t DbConnectionsLimit = 32;
  int32_t ConnectionLifetime = 600000;       // ms
  int32_t ConnectionCheckInterval = 60000;   // ms
  uint8_t DbKillSession = 0;
  uint8_t DbExplainLongSql = 0;
  uint8_t H2SyncCommit = 0;
  uint8_t H2Legacy = 0;
  int32_t DbStatementCacheSize = 64;
  uint8_t EnableCascadingDeleteCheck = 1;
  int32_t WarnLongTimeSql = 5000;  // ms
  int32_t MaxConnectionCount = 0;
  int32_t MaxThreads = 24;
  uint8_t AuditAll = 0;
  uint8_t AutoRollback = 0;
  uint8_t SchemeTailEmpty = 0;
  uint8_t SkipRestructureIfUnchanged = 0;
  uint8_t SkipCheckReferringIntegrityReplication = 0;
  uint8_t Oratrace = 0;
  int32_t OratraceLevel = 12;
  adt::String OratraceFileId;
  int32_t srqlCount = 102400;
  uint8_t VerboseReplication = 0;
  int32_t ReplSample = 0;
  uint8_t ReplSaveStream = 0;
  uint8_t CleanupBlobFS = 0;

  // Java virtual machine.
  adt::String JVM;
  adt::String JvmHome;
  adt::String JvmSearchDir;
  int32_t JvmRequiredVersion = 0;
  adt::String JvmExtDir;
  adt::String JvmClassPath;
  PathBuffer JvmOptionsFile;
  adt::StringList JvmExtraOptions;
  int32_t JavaHeapMax = 2048;   // MB
  int32_t JavaHeapBase = 1280;  // MB
  int32_t JavaHeapExtra = 0;    // MB
  int32_t JvmPermGenMb = 0;
  int32_t GcMode = 0;
  uint8_t GcLog = 0;
  adt::String JvmDebug;
  uint8_t JMemLimitDisable = 1;

  // Client versions, updates and scheduled jobs.
  adt::String MinClientVersion;
  adt::String MaxClientVersion;
  uint8_t NoUpdateClientInfo = 0;
  uint8_t AutoConfirmAutoupdateClient = 0;
  uint8_t StrictUpdateClient = 1;
  int32_t NewVersionNotifyPeriod = 60;
  uint8_t GetClientLogOnLogin = 0;
  adt::String PatchConfPath;
  PathBuffer PatchPath;
  PathBuffer DumpPath;
  adt::String UpdateMirrors;
  uint8_t DisableJavaSchedJobs = 1;
  adt::String JavaSchedJobFolders;

  // Windows logon and Kerberos.
  adt::String ComputerDomainName;
  adt::String ADProxy;
  adt::String AD_DC;
  adt::String GssService;
  adt::String HttpService;
  adt::String GssKeyTab;
  adt::String WWW_AUTHORIZATION_TYPE;

  // LDAP.
  adt::String ldapHost;
  uint16_t ldapPort = 0;
  uint8_t ldapSchemaLDAPS = 0;
  uint8_t ldapStartTLS = 0;
  adt::String ldapGroup;
  adt::String ldapAuthDN;
  adt::String ldapAuthPassword;
  adt::String ldapBaseDN;
  adt::String ldapUserAttr;
  adt::String ldapGroupsAttr;
  uint8_t ldapQueryGroups = 0;

  // Logon policy and keys.
  int32_t authPeriodValidity = 0;
  int32_t authAdminPeriodValidity = 0;
  int32_t authPasswordMinLength = 0;
  int32_t authPasswordAdminLength = 0;
  int32_t authPasswordServiceLength = 0;
  int32_t authFailCount = 0;
  int32_t authDelayAfterFailedLoginMinutes = 0;
  uint8_t authPasswordComplex = 0;
  uint8_t authPasswordDifferent = 0;
  uint8_t authPasswordNotEmpty = 0;
  uint8_t builtInServiceUser = 0;
  adt::String authorizedKeysPath;
  uint8_t authorizedKeysOff = 0;
  PathBuffer jwtKeysDir;
  adt::StringList JwtSources;

  // Conversion service and storage.
  adt::String conversionServiceHost;
  int32_t conversionServicePort = 4999;
  adt::String conversionServiceAgent;
  adt::StringList MountPoints;
  adt::StringList BlobFsList;
  adt::StringList SharedBlobFsList;

  // Files and paths.
  PathBuffer ExeFileName;
  PathBuffer RootPath;
  PathBuffer HomePath;
  PathBuffer LogFolderPath;
  PathBuffer IniFileName;
  PathBuffer ConfFilePath;

  // ID generators.
  std::vector<IdGeneratorSettings> IdGenerators;
  int32_t ServerIdGeneratorNo = 0;
  adt::String ServerIdGeneratorDB;
  adt::String ServerIdGeneratorDBType;
  adt::String ServerIdGeneratorSchem;
  adt::String ServerIdGeneratorPassword;
  adt::String ServerIdGeneratorFunction;
  int32_t ServerIdGeneratorDBKind = -1;
};

// The process's settings record.
extern AgentSettings Settings;

// Tests: puts every field of Settings back to its default.
void ResetAgentSettings();

// How a configuration key or a switch turns its value into its field.
enum class ValueRule : uint8_t {
  kText,          // the value unchanged
  kRawText,       // keys: the value with its trailing comment
  kUpperText,     // the value, in upper case
  kNumber,        // C atol
  kLow16,         // atol, low 16 bits
  kPortNonZero,   // low 16 bits; 0 leaves the field unchanged
  kPortOr4999,    // low 16 bits; 0 gives 4999
  kSeconds,       // atol seconds, stored in ms
  kHours,         // C atof hours, stored in minutes truncated toward zero
  kNonNegative,   // atol; negative stored as 0
  kPositive,      // atol; below 1 leaves the field unchanged
  kFlag,          // 1, whatever the value
  kClearFlag,     // 0 (switches)
  kConstant,      // the descriptor's constant; the value is not read
  kClassPath,     // appended with ";" when the field is not empty
  kJdwpPort,      // the JDWP agent option listening on 127.0.0.1 and the value as port
  kHomePath,      // path: absolute copied, relative joined to HomePath
  kPathCopy,      // path: copied, cut at 260 characters
};

// A setting's field: one of the member pointers is set.
struct SettingField {
  adt::String AgentSettings::*text = nullptr;
  int32_t AgentSettings::*integer = nullptr;
  uint16_t AgentSettings::*port = nullptr;
  uint8_t AgentSettings::*flag = nullptr;
  PathBuffer AgentSettings::*path = nullptr;

  constexpr SettingField(adt::String AgentSettings::*p) : text(p) {}
  constexpr SettingField(int32_t AgentSettings::*p) : integer(p) {}
  constexpr SettingField(uint16_t AgentSettings::*p) : port(p) {}
  constexpr SettingField(uint8_t AgentSettings::*p) : flag(p) {}
  constexpr SettingField(PathBuffer AgentSettings::*p) : path(p) {}
};

enum : uint8_t {
  kExactCase = 1,       // the key matches only with this exact case
  kLogKey = 2,          // with verbose, the key logs "[verbose] read <key>=<value>"
  kLogSwitch = 4,       // with verbose, the switch logs "[verbose] read arg <switch>=<value>"
};

// One setting written by a configuration key, a switch, or both by the same rule.
struct SettingDescriptor {
  const char* key;         // null: no configuration key
  const char* switchName;  // with its "--"; null: no switch
  ValueRule rule;
  SettingField field;
  uint8_t flags;
  int32_t constant;  // kConstant
};

const SettingDescriptor* SettingDescriptors(size_t* count) noexcept;
// The descriptor of a configuration key (by its case rule) or of a switch (case-insensitive).
const SettingDescriptor* FindKeyDescriptor(adt::StringView key) noexcept;
const SettingDescriptor* FindSwitchDescriptor(adt::StringView arg) noexcept;
// Applies a value by a descriptor's rule. rawValue is used by kRawText only.
void ApplySetting(AgentSettings& s, const SettingDescriptor& d, const adt::String& value, adt::StringView rawValue);

// C atol and atof of a narrow text (atol saturates at the 32-bit limits).
int32_t TextToLong(const char* text) noexcept;
double TextToDouble(const char* text) noexcept;

// True unless the text is at least 2 bytes long and starts with "\" or "/" or has ":"
// as its second byte.
bool IsRelativePath(const char* text) noexcept;
// out := value when absolute, else base, a "\" when base is not empty and does not end
// with one, and value; cut at 260 characters.
void ResolveConfPath(const char* base, const char* value, char out[adt::kMaxPath + 1]);
// True for a path step of n bytes that leads to the parent folder: "..", or dots and blanks
// with at least two dots (Windows drops a step's trailing dots and blanks).
bool IsParentStep(const char* step, size_t n) noexcept;
// Replaces the path by the system's full path of it; unchanged when the system has none.
void MakeFullPath(char path[adt::kMaxPath + 1]);
// "/" turned into "\" and everything from the last "\" on removed ("" when there is none).
void FolderOf(const char* path, char out[adt::kMaxPath + 1]);

// With verbose, the unknown keys of one file each logged on a line of their own; the rest
// are counted on one line.
inline constexpr uint64_t kVerboseUnknownKeyLines = 100;
// Applies every key line of a loaded reader to Settings; filePath is the file being read.
void ApplyConfKey(IniReader& reader, const char* filePath);
// Finds and reads qvx.conf (or the file that --conf.path names).
void ReadAgentConf();
// Reads the file named by IniFileName, when there is one.
void ReadPositionalIni();

}  // namespace host
