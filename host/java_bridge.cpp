/*
 * Connects the host with the Java side over JNI: it registers native methods, compares the version
 * in agent.jar with the host's own, and copies the settings into static Java fields before calling
 * Core.init. SetNativeClassTables keeps the handed tables in file-level state, so it has to run
 * before RegisterNativeClasses, which walks them in order. Classes and fields are looked up
 * without leaving a Java error pending; a missing one is then either skipped as optional or
 * reported as a C++ exception. Settings are copied once per PublishIniToJava call, so a later
 * change does not reach Java by itself.
 */
#include "host/java_bridge.h"

#include <cstdio>
#include <cstring>

#include "base/cp1251_literal.h"
#include "base/dates.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/version.h"

namespace host {

namespace {

// In registration order, as handed over.
const NativeClassTable* handedTables = nullptr;
// Stays 0 while handedTables is null; RegisterNativeClasses tests only this count before it reads
// the tables.
size_t handedCount = 0;

const IniPublication kIniFields[] = {
    {"ClientConnectionPort", 'I', &AgentSettings::ClientConnectionPort},
    {"AgentManagerPort", 'I', &AgentSettings::AgentManagerPort},
    {"Alone", 'Z', &AgentSettings::Alone},
    {"AloneName", 'S', &AgentSettings::AloneName},
    {"IniFileName", 'S', &AgentSettings::IniFileName},
    {"ConsoleDialog", 'Z', &AgentSettings::ConsoleDialog},
    {"ExeFileName", 'S', &AgentSettings::ExeFileName},
    {"RootPath", 'S', &AgentSettings::RootPath},
    {"LogFolderPath", 'S', &AgentSettings::LogFolderPath},
    {"HomePath", 'S', &AgentSettings::HomePath},
    {"MetabaseDBTypeName", 'S', &AgentSettings::MetabaseDBTypeName},
    {"MetabaseDBKind", 'I', &AgentSettings::MetabaseDBKind},
    {"MetabaseDB", 'S', &AgentSettings::MetabaseDB},
    {"MetabaseLogin", 'S', &AgentSettings::MetabaseLogin},
    {"MetabasePassword", 'S', &AgentSettings::MetabasePassword},
    {"DebugMode", 'Z', &AgentSettings::DebugMode},
    {"SafeMode", 'Z', &AgentSettings::SafeMode},
    {"SafeModeUserName", 'S', &AgentSettings::SafeModeUserName},
    {"TraceSql", 'Z', &AgentSettings::TraceSql},
    {"AuditAll", 'Z', &AgentSettings::AuditAll},
    {"MetabaseScheme", 'S', &AgentSettings::MetabaseScheme},
    {"MetabaseLogScheme", 'S', &AgentSettings::MetabaseLogScheme},
    {"MasterUser", 'S', &AgentSettings::MasterUser},
    {"JvmDebug", 'S', &AgentSettings::JvmDebug},
    {"OracleHome", 'S', &AgentSettings::OracleHome},
    {"JvmClassPath", 'S', &AgentSettings::JvmClassPath},
    {"MetabaseDBTNS", 'S', &AgentSettings::MetabaseDBTNS},
    {"VerboseReplication", 'Z', &AgentSettings::VerboseReplication},
    {"NoUpdateClientInfo", 'Z', &AgentSettings::NoUpdateClientInfo},
    {"JVM", 'S', &AgentSettings::JVM},
    {"MinClientVersion", 'S', &AgentSettings::MinClientVersion},
    {"MaxClientVersion", 'S', &AgentSettings::MaxClientVersion},
    {"JavaHeapMax", 'I', &AgentSettings::JavaHeapMax},
    {"AutoConfirmAutoupdateClient", 'Z', &AgentSettings::AutoConfirmAutoupdateClient},
    {"DisableJavaSchedJobs", 'Z', &AgentSettings::DisableJavaSchedJobs},
    {"JavaSchedJobFolders", 'S', &AgentSettings::JavaSchedJobFolders},
    {"KeyStore", 'S', &AgentSettings::KeyStore},
    {"StrictUpdateClient", 'Z', &AgentSettings::StrictUpdateClient},
    {"AgentID", 'S', &AgentSettings::AgentID},
    {"ServerID", 'S', &AgentSettings::ServerID},
    {"ProcessID", 'I', &AgentSettings::ProcessID},
    {"ServerIdGeneratorNo", 'I', &AgentSettings::ServerIdGeneratorNo},
    {"ServerIdGeneratorDB", 'S', &AgentSettings::ServerIdGeneratorDB},
    {"ServerIdGeneratorDBType", 'S', &AgentSettings::ServerIdGeneratorDBType},
    {"ServerIdGeneratorSchem", 'S', &AgentSettings::ServerIdGeneratorSchem},
    {"ServerIdGeneratorPassword", 'S', &AgentSettings::ServerIdGeneratorPassword},
    {"ServerIdGeneratorFunction", 'S', &AgentSettings::ServerIdGeneratorFunction},
    {"PatchPath", 'S', &AgentSettings::PatchPath},
    {"PatchConfPath", 'S', &AgentSettings::PatchConfPath},
    {"UpdateMirrors", 'S', &AgentSettings::UpdateMirrors},
    {"ServerIdGeneratorDBKind", 'I', &AgentSettings::ServerIdGeneratorDBKind},
    {"verbose", 'Z', &AgentSettings::verbose},
    {"Oratrace", 'Z', &AgentSettings::Oratrace},
    {"OratraceLevel", 'I', &AgentSettings::OratraceLevel},
    {"OratraceFileId", 'S', &AgentSettings::OratraceFileId},
    {"MaxThreads", 'I', &AgentSettings::MaxThreads},
    {"ReadonlyMode", 'Z', &AgentSettings::ReadonlyMode},
    {"AgentName", 'S', &AgentSettings::AgentName},
    {"NewVersionNotifyPeriod", 'I', &AgentSettings::NewVersionNotifyPeriod},
    {"WarnLongTimeSql", 'I', &AgentSettings::WarnLongTimeSql},
    {"MaxConnectionCount", 'I', &AgentSettings::MaxConnectionCount},
    {"tzoffset", 'I', &AgentSettings::tzoffset},
    {"SyncLog", 'Z', &AgentSettings::SyncLog},
    {"TraceHttp", 'Z', &AgentSettings::TraceHttp},
    {"SysLogFileName", 'S', &AgentSettings::SysLogFileName},
    {"DebugMail", 'S', &AgentSettings::DebugMail},
    {"DbConnectionsLimit", 'I', &AgentSettings::DbConnectionsLimit},
    {"TraceScheme", 'Z', &AgentSettings::TraceScheme},
    {"SchemeTailEmpty", 'Z', &AgentSettings::SchemeTailEmpty},
    {"ConnectionLifetime", 'I', &AgentSettings::ConnectionLifetime},
    {"ConnectionCheckInterval", 'I', &AgentSettings::ConnectionCheckInterval},
    {"CleanupBlobFS", 'Z', &AgentSettings::CleanupBlobFS},
    {"OCI", 'Z', &AgentSettings::OCI},
    {"DbKillSession", 'Z', &AgentSettings::DbKillSession},
    {"DbExplainLongSql", 'Z', &AgentSettings::DbExplainLongSql},
    {"H2SyncCommit", 'Z', &AgentSettings::H2SyncCommit},
    {"H2Legacy", 'Z', &AgentSettings::H2Legacy},
    {"GetClientLogOnLogin", 'Z', &AgentSettings::GetClientLogOnLogin},
    {"StatSlices", 'Z', &AgentSettings::StatSlices},
    {"DbStatementCacheSize", 'I', &AgentSettings::DbStatementCacheSize},
    {"DisableLog", 'Z', &AgentSettings::DisableLog},
    {"EmbeddedMode", 'Z', &AgentSettings::EmbeddedMode},
    {"SkipRestructureIfUnchanged", 'Z', &AgentSettings::SkipRestructureIfUnchanged},
    {"ComputerDomainName", 'S', &AgentSettings::ComputerDomainName},
    {"JMemLimitDisable", 'Z', &AgentSettings::JMemLimitDisable},
    {"Locale", 'S', &AgentSettings::Locale},
    {"BackupFileName", 'S', &AgentSettings::BackupFileName},
    {"BackupMode", 'Z', &AgentSettings::BackupMode},
    {"SkipCheckReferringIntegrityReplication", 'Z', &AgentSettings::SkipCheckReferringIntegrityReplication},
    {"MetabaseDBConf", 'S', &AgentSettings::MetabaseDBConf},
    {"DBConfFileName", 'S', &AgentSettings::DBConfFileName},
    {"srqlCount", 'I', &AgentSettings::srqlCount},
    {"DumpPath", 'S', &AgentSettings::DumpPath},
    {"AutoRollback", 'Z', &AgentSettings::AutoRollback},
    {"WorkerID", 'I', &AgentSettings::WorkerID},
    {"WebDebugInfo", 'Z', &AgentSettings::WebDebugInfo},
    {"DebugVersion", 'Z', &AgentSettings::DebugVersion},
    {"Web", 'Z', &AgentSettings::Web},
    {"Wasm", 'Z', &AgentSettings::Wasm},
    {"WasmNoAD", 'Z', &AgentSettings::WasmNoAD},
    {"WasmLogin", 'S', &AgentSettings::WasmLogin},
    {"WasmArgs", 'S', &AgentSettings::WasmArgs},
    {"WasmDebug", 'Z', &AgentSettings::WasmDebug},
    {"UsePersistentSessions", 'Z', &AgentSettings::UsePersistentSessions},
    {"ReplSample", 'I', &AgentSettings::ReplSample},
    {"TraceBlobFS", 'Z', &AgentSettings::TraceBlobFS},
    {"EnableCascadingDeleteCheck", 'Z', &AgentSettings::EnableCascadingDeleteCheck},
    {"AnonHttpNodes", 'S', &AgentSettings::AnonHttpNodes},
    {"ADProxy", 'S', &AgentSettings::ADProxy},
    {"AD_DC", 'S', &AgentSettings::AD_DC},
    {"GssService", 'S', &AgentSettings::GssService},
    {"HttpService", 'S', &AgentSettings::HttpService},
    {"GssKeyTab", 'S', &AgentSettings::GssKeyTab},
    {"WWW_AUTHORIZATION_TYPE", 'S', &AgentSettings::WWW_AUTHORIZATION_TYPE},
    {"AgentWelcome", 'U', &AgentSettings::AgentWelcome},
    {"ReplSaveStream", 'Z', &AgentSettings::ReplSaveStream},
    {"extHttpPort", 'I', &AgentSettings::extHttpPort},
    {"extHttpsPort", 'I', &AgentSettings::extHttpsPort},
    {"FQDN", 'S', &AgentSettings::FQDN},
    {"httpAuth", 'I', &AgentSettings::httpAuth},
    {"httpRequestHeaderSize", 'I', &AgentSettings::httpRequestHeaderSize},
    {"conversionServiceHost", 'S', &AgentSettings::conversionServiceHost},
    {"conversionServicePort", 'I', &AgentSettings::conversionServicePort},
    {"conversionServiceAgent", 'S', &AgentSettings::conversionServiceAgent},
    {"builtInServiceUser", 'Z', &AgentSettings::builtInServiceUser},
    {"authorizedKeysPath", 'S', &AgentSettings::authorizedKeysPath},
    {"authorizedKeysOff", 'Z', &AgentSettings::authorizedKeysOff},
    {"skipCheckIntegrity", 'Z', &AgentSettings::skipCheckIntegrity},
    {"ldapHost", 'S', &AgentSettings::ldapHost},
    {"ldapPort", 'I', &AgentSettings::ldapPort},
    {"ldapSchemaLDAPS", 'Z', &AgentSettings::ldapSchemaLDAPS},
    {"ldapStartTLS", 'Z', &AgentSettings::ldapStartTLS},
    {"ldapGroup", 'S', &AgentSettings::ldapGroup},
    {"ldapAuthDN", 'S', &AgentSettings::ldapAuthDN},
    {"ldapAuthPassword", 'S', &AgentSettings::ldapAuthPassword},
    {"ldapBaseDN", 'S', &AgentSettings::ldapBaseDN},
    {"ldapUserAttr", 'S', &AgentSettings::ldapUserAttr},
    {"ldapGroupsAttr", 'S', &AgentSettings::ldapGroupsAttr},
    {"ldapQueryGroups", 'Z', &AgentSettings::ldapQueryGroups},
    {"autoDisconnectTime", 'I', &AgentSettings::autoDisconnectTime},
    {"authPeriodValidity", 'I', &AgentSettings::authPeriodValidity},
    {"authAdminPeriodValidity", 'I', &AgentSettings::authAdminPeriodValidity},
    {"authPasswordMinLength", 'I', &AgentSettings::authPasswordMinLength},
    {"authPasswordAdminLength", 'I', &AgentSettings::authPasswordAdminLength},
    {"authPasswordServiceLength", 'I', &AgentSettings::authPasswordServiceLength},
    {"authFailCount", 'I', &AgentSettings::authFailCount},
    {"authDelayAfterFailedLoginMinutes", 'I', &AgentSettings::authDelayAfterFailedLoginMinutes},
    {"authPasswordComplex", 'Z', &AgentSettings::authPasswordComplex},
    {"authPasswordDifferent", 'Z', &AgentSettings::authPasswordDifferent},
    {"authPasswordNotEmpty", 'Z', &AgentSettings::authPasswordNotEmpty},
    {"useTlsOverTcp", 'Z', &AgentSettings::useTlsOverTcp},
    {"jwtKeysDir", 'S', &AgentSettings::jwtKeysDir},
    {"wasmVer", 'S', &AgentSettings::wasmVer},
};

[[noreturn]] void ThrowText(const char* a, const char* b = "") {
  adt::StringBuilder text;
  text.AppendText(a).AppendText(b);
  throw adt::Exception(text.Data());
}

// A plain class lookup that leaves no lookup error pending.
jclass FindClassQuietly(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  // FindClass leaves a Java exception pending when it fails, and JNI permits hardly any call in
  // that state, so it is cleared before the caller goes on.
  if (!cls) env->ExceptionClear();
  return cls;
}

// Null when the field is absent or has another type than signature, since JNI looks up by both.
// The lookup also initializes the class, so a static initializer that throws counts as a missing
// field too.
jfieldID StaticFieldQuietly(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jfieldID field = env->GetStaticFieldID(cls, name, signature);
  if (!field) env->ExceptionClear();
  return field;
}

// Binds one table to its Java class; a missing class and a refused registration both end in a C++
// exception. The failure text comes from the caller because not every table reports its class
// name.
void Register(JNIEnv* env, const NativeClassTable& table, const char* failure) {
  jclass cls = FindClassQuietly(env, table.className);
  if (!cls) ThrowText("Unable to find java class ", table.className);
  const jint result = env->RegisterNatives(cls, table.methods, table.count);
  // Released before the result is judged, so the failure path does not keep the reference. JNI
  // allows this call even with an exception pending.
  env->DeleteLocalRef(cls);
  if (result != 0) {
    // The pending Java error, for example a method the class does not declare, is dropped in
    // favour of the C++ exception.
    env->ExceptionClear();
    ThrowText(failure);
  }
}

// Every field here is optional: a Core class without one of them, or no Core class at all, is no
// error.
void SetCoreVersionFields(JNIEnv* env) {
  jclass core = FindClassQuietly(env, "norvel/agent/Core");
  if (!core) return;
  struct IntField {
    const char* name;
    jint value;
  };
  const IntField ints[] = {{"platformVersion", 64},
                           {"serverVersionMajor", kVersionMajor},
                           {"serverVersionMinor", kVersionMinor},
                           {"serverVersionRelease", kVersionBuild}};
  for (const IntField& f : ints)
    if (jfieldID id = StaticFieldQuietly(env, core, f.name, "I")) env->SetStaticIntField(core, id, f.value);
  // The compile time goes over as a double, days with the time of day as fraction, so the Java
  // field must be declared double to be found.
  if (jfieldID id = StaticFieldQuietly(env, core, "compileDateTime", "D"))
    env->SetStaticDoubleField(core, id, CompileDateTime());
  env->DeleteLocalRef(core);
}

// The code tells which read failed: 1 the class itself, 2 to 4 MAJOR, MINOR and RELEASE, 5 UPDATE
// or CHANNEL. A version that was read but differs is reported with both versions instead.
[[noreturn]] void ThrowVersionCode(int code) {
  adt::StringBuilder text;
  text.AppendText("Версии агента и agent.jar не совпадают"_w1251).AppendText(" code: ").AppendInt(code);
  throw adt::Exception(text.Data());
}

// Makes a Java String array in list order; an empty list gives an array of length 0, not null. The
// caller owns the returned local reference.
jobjectArray StringArray(JNIEnv* env, jclass stringClass, const adt::StringList& list) {
  jobjectArray array = env->NewObjectArray(jsize(list.Count()), stringClass, nullptr);
  // A null array means a Java exception is pending, usually lack of memory; it is thrown on as a
  // C++ exception before the array is used.
  if (!array) CheckJavaException(env, kJavaExceptionThrow);
  for (uint64_t i = 0; i < list.Count(); ++i) {
    jstring s = TextToJavaString(env, list[i].Text(), list[i].Length());
    env->SetObjectArrayElement(array, jsize(i), s);
    // The array holds the string from here on. Dropping the local reference in each round keeps a
    // long list from using up the local reference table.
    env->DeleteLocalRef(s);
  }
  return array;
}

}  // namespace

// The rows have static storage, so the returned pointer stays valid for the whole run and must not
// be freed.
const IniPublication* IniPublications(size_t* count) noexcept {
  *count = sizeof kIniFields / sizeof kIniFields[0];
  return kIniFields;
}

// Calls list at once and keeps only the pointer it returns, so the tables must stay alive until
// they are registered. A null list, or one that returns null, clears what an earlier call handed
// over.
void SetNativeClassTables(NativeClassList list) noexcept {
  handedCount = 0;
  handedTables = list ? list(&handedCount) : nullptr;
  // A count written by a list that returned no table is discarded, which keeps the pointer and the
  // count consistent.
  if (!handedTables) handedCount = 0;
}

const NativeClassTable* NativeClassTables(size_t* count) noexcept {
  *count = handedCount;
  return handedTables;
}

// Takes texts in the form of __DATE__ and __TIME__, such as "Mar  5 2024" and "06:00:00", and
// returns the day number of EncodeDate with the time of day as fraction. An unreadable date gives
// 0.
double CompileDateTimeFrom(const char* date, const char* time) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  adt::DateTimeParts parts;
  char month[4] = {0, 0, 0, 0};
  int day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  // The width 3 leaves room for the ending 0 in month. %d skips blanks, so a one-digit day padded
  // with a second blank is read as well.
  if (std::sscanf(date, "%3s %d %d", month, &day, &year) != 3) return 0;
  // The result is not checked: parts of the time that cannot be read keep their 0, and the date
  // still counts.
  std::sscanf(time, "%d:%d:%d", &hours, &minutes, &seconds);
  const char* m = std::strstr(kMonths, month);
  if (!m || month[0] == 0) return 0;
  // Month names are three letters each, so the offset gives the number: "Mar" is found at offset
  // 6, and 6 / 3 + 1 = 3.
  parts.month = int32_t((m - kMonths) / 3 + 1);
  parts.day = day;
  parts.year = year;
  const double days = adt::EncodeDate(parts);
  // Milliseconds of the time over those of a day: 06:00:00 gives 21600000 / 86400000 = 0.25.
  const double fraction = (hours * 3600000.0 + minutes * 60000.0 + seconds * 1000.0) / 86400000.0;
  // The fraction is always a distance away from zero, so for negative day numbers it is
  // subtracted: day -2 at 06:00 becomes -2.25, not -1.75.
  return days < 0 ? days - fraction : days + fraction;
}

double CompileDateTime() {
  // The macros give the moment this source was compiled, so the value moves only when this source
  // is compiled again. It is computed on the first call and kept.
  static const double value = CompileDateTimeFrom(__DATE__, __TIME__);
  return value;
}

// The order of the tables matters: the first must be Core and the last EdDsa, as both are treated
// apart from those between. The first failure throws and leaves the remaining tables unregistered,
// while those already done stay registered.
void RegisterNativeClasses() {
  JNIEnv* env = GetJniEnv();
  const NativeClassTable* tables = handedTables;
  // Without tables nothing is registered, and that is no error.
  if (handedCount == 0) return;
  // Core: its natives, then the version fields it has.
  Register(env, tables[0], "Unable to register java class natives");
  SetCoreVersionFields(env);
  // With four tables, 0 is Core, 1 and 2 go through the loop and 3 is the last. With two, the loop
  // does not run.
  const size_t last = handedCount - 1;
  // A single table is both first and last; returning here keeps it from being registered a second
  // time.
  if (last == 0) return;
  for (size_t i = 1; i < last; ++i) {
    adt::StringBuilder failure;
    failure.AppendText("Unable to register java class natives ").AppendText(tables[i].className);
    Register(env, tables[i], failure.Data());
  }
  // EdDsa reports a registration failure without its name.
  Register(env, tables[last], "Unable to register java class natives");
}

// Throws unless all five parts of the version in agent.jar equal the host's; a newer jar is
// refused just like an older one. Every field must exist, and the first missing one ends the check
// with its code.
void CheckAgentJarVersion() {
  JNIEnv* env = GetThreadJniEnv();
  jclass cls = FindClassQuietly(env, "norvel/agent/AgentJARVersion");
  if (!cls) ThrowVersionCode(1);
  struct Read {
    const char* name;
    int code;
    jint value;
  };
  // The order is relied on below, where the values are taken by index.
  Read numbers[] = {{"MAJOR", 2, 0}, {"MINOR", 3, 0}, {"RELEASE", 4, 0}, {"UPDATE", 5, 0}};
  for (Read& r : numbers) {
    jfieldID id = StaticFieldQuietly(env, cls, r.name, "I");
    if (!id) {
      // ThrowVersionCode does not return, so the class reference has to be released before it.
      env->DeleteLocalRef(cls);
      ThrowVersionCode(r.code);
    }
    r.value = env->GetStaticIntField(cls, id);
  }
  jfieldID channelId = StaticFieldQuietly(env, cls, "CHANNEL", "Ljava/lang/String;");
  if (!channelId) {
    env->DeleteLocalRef(cls);
    ThrowVersionCode(5);
  }
  auto channelString = static_cast<jstring>(env->GetStaticObjectField(cls, channelId));
  adt::String channel = JavaStringToUtf8(env, channelString);
  if (channelString) env->DeleteLocalRef(channelString);
  env->DeleteLocalRef(cls);
  // An empty channel in the jar counts as "r", so it is shown and compared as if the jar had named
  // that channel.
  if (channel.IsEmpty()) channel = "r";

  const jint major = numbers[0].value, minor = numbers[1].value, release = numbers[2].value, update = numbers[3].value;
  adt::StringBuilder found;
  found.AppendInt(major).AppendChar('.').AppendInt(minor).AppendChar('.').AppendInt(release);
  found.AppendString(channel).AppendInt(update);
  {
    // Logged before the comparison, so the version found is in the log whether or not it matches.
    adt::StringBuilder line;
    line.AppendText("agent.jar version ").AppendBuilder(found);
    adt::WriteLog(adt::kLogInfo, line.Data());
  }
  // The host's channel is a single character; as a text it can be compared whole, so a jar channel
  // "rc" does not pass for "r".
  const char expectedChannel[2] = {kVersionChannel, 0};
  if (major == kVersionMajor && minor == kVersionMinor && release == kVersionBuild &&
      std::strcmp(channel.Text(), expectedChannel) == 0 && update == kVersionUpdate)
    return;
  // The message puts the host's version first and the jar's second, as in "(5.2.3115r5) <>
  // (5.2.3114r5)".
  adt::StringBuilder text;
  text.AppendText("Версии агента и agent.jar не совпадают"_w1251).AppendText(" (");
  text.AppendInt(kVersionMajor).AppendChar('.').AppendInt(kVersionMinor).AppendChar('.').AppendInt(kVersionBuild);
  text.AppendChar(kVersionChannel).AppendInt(kVersionUpdate).AppendText(") <> (").AppendBuilder(found).AppendChar(')');
  throw adt::Exception(text.Data());
}

// Fills the Ini fields first and calls Core.init last, so that init can already read every
// published setting. A missing Ini class only skips the fields; a missing Core class ends the
// method quietly, but a Core without the expected init is an error.
void PublishIniToJava() {
  JNIEnv* env = GetJniEnv();
  const AgentSettings& s = Settings;
  if (jclass ini = FindClassQuietly(env, "norvel/agent/Ini")) {
    for (const IniPublication& p : kIniFields) {
      const char* signature = p.type == 'I' ? "I" : p.type == 'Z' ? "Z" : "Ljava/lang/String;";
      jfieldID id = StaticFieldQuietly(env, ini, p.name, signature);
      // A jar whose Ini class lacks this field, or declares it with another type, simply does not
      // receive the setting.
      if (!id) continue;
      const SettingField& f = p.field;
      if (p.type == 'I') {
        // Numbers are held in two kinds of member; the plain integer is tried first, then the
        // port, which is converted to jint. A row with neither publishes 0.
        const jint value = f.integer ? s.*f.integer : f.port ? jint(s.*f.port) : 0;
        env->SetStaticIntField(ini, id, value);
      } else if (p.type == 'Z') {
        // The member access binds tighter than &&, so the flag is read only when the row has one;
        // otherwise the field becomes false.
        env->SetStaticBooleanField(ini, id, f.flag && s.*f.flag ? JNI_TRUE : JNI_FALSE);
      } else {
        // Stays null when the row has neither a text nor a path member, and the Java field is then
        // set to null.
        jstring value = nullptr;
        if (f.text) {
          const adt::String& t = s.*f.text;
          // U texts are converted as UTF-8, the others by the program's own text convention; the
          // wrong letter would garble characters outside ASCII.
          value = p.type == 'U' ? Utf8ToJavaString(env, t.Text(), t.Length()) : TextToJavaString(env, t.Text(), t.Length());
        } else if (f.path) {
          value = TextToJavaString(env, s.*f.path);
        }
        env->SetStaticObjectField(ini, id, value);
        // Released row by row: JNI guarantees room for only 16 local references, and the table has
        // far more text rows than that.
        if (value) env->DeleteLocalRef(value);
      }
    }
    env->DeleteLocalRef(ini);
  }

  jclass core = FindClassQuietly(env, "norvel/agent/Core");
  if (!core) return;
  // Optional like the Ini fields, and set before Core.init runs so that init sees it.
  if (jfieldID id = StaticFieldQuietly(env, core, "isFstecBuild", "Z")) env->SetStaticBooleanField(core, id, JNI_FALSE);
  // The lookup needs this exact signature, four String arrays and no result; any other overload of
  // init is not found.
  jmethodID init = env->GetStaticMethodID(
      core, "init", "([Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;)V");
  if (!init) {
    // The lookup error is cleared because the C++ exception below reports the failure in its
    // place.
    env->ExceptionClear();
    env->DeleteLocalRef(core);
    throw adt::Exception(
        "не найден метод инициализации \"norvel.agent.Core.init([Ljava/lang/String;)V\""_w1251);
  }
  jclass stringClass = FindJavaClass(env, "java/lang/String");
  // The order is the parameter order of Core.init. All four have the same type, so swapping two
  // would go unnoticed by both the compiler and JNI.
  jobjectArray lists[4] = {StringArray(env, stringClass, s.MountPoints), StringArray(env, stringClass, s.BlobFsList),
                           StringArray(env, stringClass, s.SharedBlobFsList),
                           StringArray(env, stringClass, s.JwtSources)};
  env->CallStaticVoidMethod(core, init, lists[0], lists[1], lists[2], lists[3]);
  // The references are released before the exception check, because the check may throw and skip
  // whatever follows it. JNI permits DeleteLocalRef while an exception from init is still pending.
  for (jobjectArray a : lists) env->DeleteLocalRef(a);
  env->DeleteLocalRef(stringClass);
  env->DeleteLocalRef(core);
  // A failure of Core.init fails start-up like any other step.
  CheckJavaException(env, kJavaExceptionThrow);
}

}  // namespace host
