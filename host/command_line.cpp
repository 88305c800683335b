/*
 * Fills Settings from two environment variables and then from the arguments, left to right, so a
 * later argument can replace what an earlier one set. ParseCommandLine offers each argument to the
 * JVM and database groups, then to the special switches and then to the general descriptors, and
 * the first taker ends the search. The parsers share one index: it enters on the switch and is
 * left on the last argument consumed, and the loop then steps past it. What is left over can name
 * the ini file.
 */
#include "host/command_line.h"

#include <cstring>

#include "base/log.h"
#include "agentlib/process_inputs.h"
#include "agentlib/settings.h"

namespace host {

InvalidParametersFollowing::InvalidParametersFollowing() : adt::Exception("invalid parameters following") {}

namespace {

bool Is(const char* arg, const char* name) { return adt::StringView(arg).EqualsNoCase(name); }

bool StartsWithDashes(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

// The argument after index, which must exist; index moves onto it.
const char* RequiredValue(int& index) {
  if (index + 1 >= ArgumentCount()) throw InvalidParametersFollowing();
  // The value is taken as it stands, even if it looks like a switch: "--alone --console" makes
  // "--console" the name.
  return Argument(++index);
}

// The argument after index when there is one and it is no switch ("--"); index moves onto it.
const char* OptionalValue(int& index) {
  // Relies on Argument giving null past the end, which is then treated as no value.
  const char* next = Argument(index + 1);
  if (!next || StartsWithDashes(next)) return nullptr;
  ++index;
  return next;
}

// Only these three rules stand alone; a switch with any other rule, one added later included,
// consumes the next argument.
bool TakesValue(ValueRule rule) {
  return rule != ValueRule::kFlag && rule != ValueRule::kClearFlag && rule != ValueRule::kConstant;
}

void ApplySwitch(const SettingDescriptor& d, int& index) {
  adt::String value;
  if (TakesValue(d.rule)) value = RequiredValue(index);
  ApplySetting(Settings, d, value, adt::StringView(value));
  // Tested after the setting was applied, so the switch that turns verbose on can already log
  // itself if it is marked for logging.
  if ((d.flags & kLogSwitch) && Settings.verbose) {
    adt::StringBuilder line;
    line.AppendText("[verbose] read arg ");
    AppendSettingForLog(line, d.switchName, adt::StringView(value), adt::kLogValueVerboseLimit);
    adt::WriteLog(adt::kLogInfo, line.Data());
  }
}

// A switch of a group: one of names, applied by its descriptor.
bool ParseGroupSwitch(int& index, const char* const* names, size_t count) {
  const char* arg = Argument(index);
  if (!arg) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!Is(arg, names[i])) continue;
    const SettingDescriptor* d = FindSwitchDescriptor(names[i]);
    // A group name without a descriptor counts as not taken, and the argument goes on to the later
    // parsers.
    if (!d) return false;
    ApplySwitch(*d, index);
    return true;
  }
  return false;
}

void SetOratraceDefaults(bool fileId, bool level) {
  if (Settings.Oratrace) return;
  if (fileId) Settings.OratraceFileId = Settings.AgentID;
  if (level) Settings.OratraceLevel = 12;
}

// Switches with rules of their own; true when the argument was one of them.
bool ParseSpecialSwitch(const char* arg, int& index) {
  AgentSettings& s = Settings;
  if (Is(arg, "--console")) {
    s.Alone = 1;
    s.ConsoleDialog = 1;
  } else if (Is(arg, "--embedded")) {
    s.Alone = 1;
    s.EmbeddedMode = 1;
  } else if (Is(arg, "--alone")) {
    s.Alone = 1;
    s.AloneName = RequiredValue(index);
  } else if (Is(arg, "--safemode")) {
    s.SafeMode = 1;
    s.SafeModeUserName = RequiredValue(index);
  } else if (Is(arg, "--backup")) {
    s.BackupMode = 1;
    s.BackupFileName = RequiredValue(index);
  } else if (Is(arg, "--enablejobfolder")) {
    s.DisableJavaSchedJobs = 0;
    s.JavaSchedJobFolders = RequiredValue(index);
  } else if (Is(arg, "--login")) {
    // Takes a type and a database, then an optional login and, only after a login, an optional
    // password. In "--login T D --console" the third word is a switch, so login and password stay
    // as they were.
    const SettingDescriptor* type = FindKeyDescriptor("db_type");
    ApplySetting(s, *type, adt::String(RequiredValue(index)), adt::StringView());
    s.MetabaseDB = RequiredValue(index);
    if (const char* login = OptionalValue(index)) {
      s.MetabaseLogin = login;
      if (const char* password = OptionalValue(index)) s.MetabasePassword = password;
    }
    s.ReadPositionalIniEnabled = 0;
  } else if (Is(arg, "--jmem")) {
    s.JavaHeapBase = TextToLong(RequiredValue(index));
    // Both memory switches work out the maximum anew, so their order does not matter: base 1024
    // and extra 256 give 1280 either way.
    s.JavaHeapMax = s.JavaHeapBase + s.JavaHeapExtra;
  } else if (Is(arg, "--extra_jmem")) {
    s.JavaHeapExtra = TextToLong(RequiredValue(index));
    s.JavaHeapMax = s.JavaHeapBase + s.JavaHeapExtra;
  } else if (Is(arg, "--oratrace")) {
    SetOratraceDefaults(true, true);
    s.Oratrace = 1;
  } else if (Is(arg, "--oratrace.level")) {
    const char* value = RequiredValue(index);
    SetOratraceDefaults(true, false);
    s.Oratrace = 1;
    s.OratraceLevel = TextToLong(value);
  } else if (Is(arg, "--oratrace.fileid")) {
    const char* value = RequiredValue(index);
    SetOratraceDefaults(false, true);
    s.Oratrace = 1;
    s.OratraceFileId = value;
  } else if (Is(arg, "--debugmail")) {
    const char* address = OptionalValue(index);
    s.DebugMail = address ? address : "default";
  } else if (Is(arg, "--update.mirror")) {
    const char* value = RequiredValue(index);
    adt::StringBuilder b;
    b.AppendString(s.UpdateMirrors);
    // Repeated switches add up: "a" and then "b" give "a|b".
    if (!s.UpdateMirrors.IsEmpty()) b.AppendChar('|');
    b.AppendText(value);
    s.UpdateMirrors = adt::String(b);
  } else if (Is(arg, "--mem.disablecheck")) {
    // Accepted; the memory check stays off.
  } else if (Is(arg, "--tns") || Is(arg, "--rv-key") || Is(arg, "--log") || Is(arg, "--logtail") ||
             Is(arg, "--home.path") || Is(arg, "--generator") || std::strcmp(arg, "--conf.path") == 0 ||
             std::strcmp(arg, "--rv-pipe") == 0) {
    // Read elsewhere, or not at all: the value is stepped over so that it is never taken
    // for the positional ini file (--generator 2 alone would otherwise try to read a file
    // named 2 and end the start).
    if (index + 1 < ArgumentCount()) ++index;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseJvmSwitch(int& index) {
  static const char* const kNames[] = {"--jvm.version", "--jvm", "--jvm.dirs", "--jvm.home", "--jvm.extdir", "--jvmoptions"};
  return ParseGroupSwitch(index, kNames, sizeof kNames / sizeof kNames[0]);
}

bool ParseDbSwitch(int& index) {
  const char* arg = Argument(index);
  if (arg && Is(arg, "--db_conf")) {
    Settings.MetabaseDBConf = RequiredValue(index);
    Settings.ReadPositionalIniEnabled = 0;
    return true;
  }
  static const char* const kNames[] = {"--db.limit", "--db.lifetime", "--db.checkinterval", "--db.killsession",
                                       "--db.autotrace", "--db.h2.synccommit", "--db.h2.legacy",
                                       "--db.statement_cache_size", "--db.disable-cascading-delete-check"};
  return ParseGroupSwitch(index, kNames, sizeof kNames / sizeof kNames[0]);
}

void ParseCommandLine() {
  AgentSettings& s = Settings;
  ReadEnvironment("AGENT_WELCOME", s.AgentWelcome);
  {
    adt::StringBuilder line;
    line.AppendText("AGENT_WELCOME = ");
    adt::AppendLogValue(line, adt::StringView(s.AgentWelcome));
    adt::WriteLog(adt::kLogInfo, line.Data());
  }
  adt::String port;
  if (ReadEnvironment("AGENT_RV_PORT", port)) {
    // Only the low 16 bits count, and a zero result leaves the port alone: 70000 gives 4464, while
    // 65536 or 0 changes nothing.
    uint32_t low = uint32_t(TextToLong(port.Text())) & 0xFFFF;
    if (low != 0) s.AgentManagerPort = uint16_t(low);
  }

  for (int i = 1; i < ArgumentCount(); ++i) {
    const char* arg = Argument(i);
    // The option is joined to the prefix, which is matched by case: "--JO-Xss2m" adds "-Xss2m",
    // and a bare "--JO" adds nothing.
    if (std::strncmp(arg, "--JO", 4) == 0) {
      if (arg[4]) s.JvmExtraOptions.Add(adt::String(arg + 4));
      continue;
    }
    if (ParseJvmSwitch(i) || ParseDbSwitch(i)) continue;
    if (ParseSpecialSwitch(arg, i)) continue;
    if (const SettingDescriptor* d = FindSwitchDescriptor(arg)) {
      ApplySwitch(*d, i);
      continue;
    }
    // Only the first plain argument becomes the ini file; later ones, and unknown switches
    // beginning with a dash or slash, are passed over. Slashes inside the name are turned round,
    // so conf/a.ini is kept as conf\a.ini.
    if (arg[0] != '-' && arg[0] != '/' && s.IniFileName[0] == 0) {
      adt::CopyPath(s.IniFileName, arg);
      for (char* p = s.IniFileName; *p; ++p)
        if (*p == '/') *p = '\\';
    }
  }
}

}  // namespace host
