/*
 * Carries the JVM through its life in the process: CreateJvm finds a runtime, loads its library,
 * starts the VM and joins it to the Java side, and DestroyJvm shuts it down. Options are first
 * built as texts with Windows paths and ';' separators, then converted one by one to the
 * platform's form just before they go to JNI. Settings is both input and output, since building
 * the options also fills in the heap size, collector and time zone actually used. TheJavaVm holds
 * the live VM, and JvmState moves from 0 to 1 on creation and to 2 on shutdown, which limits the
 * process to one VM.
 */
#include "host/jvm_host.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"
#include "host/java_bridge.h"
#include "agentlib/jni_helpers.h"
#include "host/version.h"
#include "platform/dynlib.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/jvm_runtime.h"
#include "platform/threads.h"

namespace host {

namespace {

using CreateJavaVmFn = jint(JNICALL*)(JavaVM**, void**, void*);

void LogInfo(const adt::StringBuilder& line) { adt::WriteLog(adt::kLogInfo, line.Data()); }

void AppendVersionFolder(adt::StringBuilder& out) {
  out.AppendInt(kVersionMajor).AppendChar('.').AppendInt(kVersionMinor).AppendChar('.').AppendInt(kVersionBuild);
}

// The log file base, "_p" and the process id.
void AppendDumpBase(adt::StringBuilder& out) {
  // The process id keeps the dumps and logs of agents running side by side apart.
  adt::AppendLogFileBase(out);
  out.AppendText("_p").AppendUInt(plat::CurrentProcessId());
}

void AddOption(adt::StringList& options, const adt::StringBuilder& text) { options.Add(adt::String(text)); }
void AddOption(adt::StringList& options, const char* text) { options.Add(adt::String(text)); }

// A file of JVM options: a few lines, at most this long.
constexpr int64_t kJvmOptionsFileLimit = 1 << 20;

// The lines of the JVM options file, each non-empty piece between CR and LF one option.
void ReadJvmOptionsFile(const AgentSettings& s, adt::StringList& options) {
  char path[adt::kMaxPath + 1];
  ResolveConfPath(s.HomePath, s.JvmOptionsFile, path);
  adt::File file(path, adt::kFileRead | adt::kRegularFile);
  const int64_t size = file.SizeAtMost(kJvmOptionsFileLimit);
  std::string text(size_t(size > 0 ? size : 0), '\0');
  int64_t done = 0;
  while (done < size) {
    // Read takes a 32-bit count, so one call asks for at most 0x40000000 bytes, and the loop
    // carries on after a short read.
    const int32_t n = file.Read(&text[size_t(done)], int32_t(size - done > 0x40000000 ? 0x40000000 : size - done));
    if (n <= 0) break;
    done += n;
  }
  // Cut to what was really read, so a file that ended early leaves no zero bytes behind as part of
  // an option.
  text.resize(size_t(done));
  size_t start = 0;
  // The index runs one past the end so that a last line without a line break still counts.
  // "-Xss2m\r\n-Xint" gives two options; the empty piece between CR and LF is dropped. Lines are
  // not trimmed, and no comment syntax is recognized.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start) {
        adt::String option;
        option.Assign(text.data() + start, int64_t(i - start));
        options.Add(option);
      }
      start = i + 1;
    }
  }
}

// Loads a library only when it is a regular file, told as every file the agent reads is: a
// pipe or a device in its place would hold the system's loader (and the start) forever. Null,
// with the system's error set, otherwise.
plat::Library OpenLibraryFile(const char* path) {
  {
    // The inner block closes this handle before the loader opens the file itself.
    adt::ScopedHandle probe(adt::OpenFileHandle(path, adt::kFileRead | adt::kShareRead | adt::kRegularFile));
    if (probe.Get() == plat::kInvalidHandle) return nullptr;
  }
  return plat::OpenLibrary(path);
}

// The piece is copied because a ';' rather than a terminator may follow it. The output buffer
// leaves room for a longer native form: 10 bytes in, 46 bytes of space.
void AppendNativePath(adt::StringBuilder& out, const char* path, size_t n) {
  std::string piece(path, n);
  std::string native(piece.size() * 3 + 16, '\0');
  plat::NativePath(piece.c_str(), &native[0], uint32_t(native.size()));
  out.AppendText(native.c_str());
}

}  // namespace

// Prefers the version's own folder under "lib" and falls back to "lib" itself. The choice depends
// on the folder alone; whether it holds the file is not checked here. The path is appended with no
// separator, so the caller adds the ';'.
void VersionedLibPath(const char* file, adt::StringBuilder& out) {
  char path[adt::kMaxPath + 1];
  adt::CopyPath(path, Settings.RootPath);
  adt::AppendPath(path, "lib");
  adt::StringBuilder version;
  AppendVersionFolder(version);
  char versioned[adt::kMaxPath + 1];
  adt::CopyPath(versioned, path);
  adt::AppendPath(versioned, version.Data());
  if (FolderExists(versioned)) adt::CopyPath(path, versioned);
  adt::AppendPath(path, file);
  out.AppendText(path);
}

// Puts ';' before each jar, so out must already hold a class path entry. A missing or empty folder
// adds nothing.
void AppendJarFiles(const char* folder, adt::StringBuilder& out) {
  if (!folder || !*folder) return;
  char pattern[adt::kMaxPath + 1];
  adt::CopyPath(pattern, folder);
  adt::AppendPath(pattern, "*");
  plat::FindEntry entry;
  const plat::Handle h = plat::FindFirst(pattern, &entry);
  if (h == plat::kInvalidHandle) return;
  do {
    // The last dot decides: "a.1.JAR" is taken, "a.jar.bak" is not. The continue jumps to the loop
    // condition, so the listing still advances.
    const char* dot = std::strrchr(entry.name, '.');
    if (!dot || !adt::StringView(dot).EqualsNoCase(".jar")) continue;
    out.AppendChar(';').AppendText(folder);
    const size_t n = std::strlen(folder);
    if (folder[n - 1] != '\\') out.AppendChar('\\');
    out.AppendText(entry.name);
  } while (plat::FindNext(h, &entry));
  plat::FindClose(h);
}

// The order of the steps matters, because HotSpot lets the last of a repeated setting such as -Xmx
// win. The options file comes first and is overridden by what is built here, while the --JO
// options come after memory and collector and can override those, but not the time zone added
// later.
void BuildJvmOptions(AgentSettings& s, adt::StringList& options) {
  // 1. The options file.
  if (s.JvmOptionsFile[0]) ReadJvmOptionsFile(s, options);

  if (!s.OracleHome.IsEmpty()) {
    adt::StringBuilder line;
    line.AppendText("orahome=");
    adt::AppendLogValue(line, adt::StringView(s.OracleHome));
    LogInfo(line);
  }
  if (s.verbose || s.OCI) {
    adt::StringBuilder line;
    line.AppendText("ojdbc.method=").AppendText(s.OCI ? "oci" : "thin");
    LogInfo(line);
  }

  // 2. The class path.
  {
    adt::StringBuilder cp;
    cp.AppendText("-Djava.class.path=");
    // Comes first because classes are looked up in class path order, so the agent's own classes
    // win over same-named ones in later jars.
    VersionedLibPath("agent.jar", cp);
    char jdbc[adt::kMaxPath + 1];
    adt::CopyPath(jdbc, s.RootPath);
    adt::AppendPath(jdbc, "jdbc");
    AppendJarFiles(jdbc, cp);
    if (!s.JvmExtDir.IsEmpty()) AppendJarFiles(s.JvmExtDir.Text(), cp);
    // Thin mode takes the driver from the agent's "lib" folder. OCI mode takes the driver and its
    // character set jar from the Oracle home, unless a class path is configured; that one is then
    // relied on instead.
    if (!s.OCI) {
      cp.AppendChar(';');
      VersionedLibPath("ojdbc.jar", cp);
    } else if (!s.OracleHome.IsEmpty() && s.JvmClassPath.IsEmpty()) {
      char path[adt::kMaxPath + 1];
      adt::CopyPath(path, s.OracleHome.Text());
      adt::AppendPath(path, "jdbc");
      adt::AppendPath(path, "lib");
      adt::AppendPath(path, "ojdbc14.jar");
      cp.AppendChar(';').AppendText(path);
      adt::CopyPath(path, s.OracleHome.Text());
      adt::AppendPath(path, "jlib");
      adt::AppendPath(path, "orai18n.jar");
      cp.AppendChar(';').AppendText(path);
    }
    cp.AppendChar(';');
    VersionedLibPath(s.H2Legacy ? "h2-legacy.jar" : "h2-modern.jar", cp);
    if (!s.JvmClassPath.IsEmpty()) cp.AppendChar(';').AppendString(s.JvmClassPath);
    AddOption(options, cp);
  }

  // 3. The logging provider.
  AddOption(options, "-Dslf4j.provider=org.slf4j.impl.VexaLoggerServiceProvider");

  // 4-7. Memory, dumps and the fatal-error file.
  if (s.JvmPermGenMb != 0) {
    adt::StringBuilder o;
    o.AppendText("-XX:PermSize=").AppendInt(s.JvmPermGenMb).AppendText("m");
    AddOption(options, o);
  }
  // The raised value is written back, so code that reads the setting afterwards sees the heap the
  // JVM really gets.
  if (s.JavaHeapMax < 128) s.JavaHeapMax = 128;
  const int32_t heap = s.JavaHeapMax;
  {
    adt::StringBuilder o;
    o.AppendText("-Xmx").AppendInt(heap).AppendText("m");
    AddOption(options, o);
  }
  // A dump grows with the live heap, so heaps above 4096 MB get none.
  if (heap <= 4096) {
    AddOption(options, "-XX:+HeapDumpOnOutOfMemoryError");
    adt::StringBuilder o;
    o.AppendText("-XX:HeapDumpPath=");
    AppendDumpBase(o);
    o.AppendText(".hdump");
    AddOption(options, o);
  }
  {
    adt::StringBuilder o;
    o.AppendText("-XX:ErrorFile=");
    AppendDumpBase(o);
    o.AppendText("-jvmfatal.log");
    AddOption(options, o);
  }

  // 8. The garbage collector.
  if (s.GcMode == 0 && heap >= 2048) s.GcMode = 2;
  // Mode 0 has already become 2 when the heap is 2048 MB or more, so case 0 serves smaller heaps
  // only: 1024 MB gets the 1000 ms pause goal, 4096 MB gets G1 with 500 ms. A mode set explicitly
  // is kept.
  switch (s.GcMode) {
    case 0:
      AddOption(options, "-XX:MaxGCPauseMillis=1000");
      break;
    case 2:
      AddOption(options, "-XX:MaxGCPauseMillis=500");
      AddOption(options, "-XX:+UseG1GC");
      break;
    case 3:
      // HotSpot requires the unlock option to precede the experimental option it unlocks; the same
      // holds for mode 4.
      AddOption(options, "-XX:+UnlockExperimentalVMOptions");
      AddOption(options, "-XX:+UseShenandoahGC");
      break;
    case 4:
      AddOption(options, "-XX:+UnlockExperimentalVMOptions");
      AddOption(options, "-XX:+UseZGC");
      break;
    // Other modes add nothing and leave the choice of collector to the JVM.
    default:
      break;
  }

  // 9. The GC log.
  if (s.GcLog) {
    adt::StringBuilder o;
    o.AppendText("-Xlog:gc*:");
    AppendDumpBase(o);
    o.AppendText(".gclog");
    AddOption(options, o);
  }

  // 10. The --JO options.
  for (uint64_t i = 0; i < s.JvmExtraOptions.Count(); ++i) options.Add(s.JvmExtraOptions[i]);

  // 11. The time zone.
  if (s.tzoffset == kTzOffsetNotSet) {
    // The system is asked only when no offset was configured. If that fails, the setting stays
    // unset and no time zone option is added.
    int minutes = 0;
    if (plat::LocalUtcOffsetMinutes(&minutes)) {
      s.tzoffset = minutes;
    } else {
      adt::StringBuilder line;
      line.AppendText("GetTimeZoneInformation ");
      adt::AppendSystemErrorText(plat::LastError(), line);
      adt::WriteLog(adt::kLogWarn, line.Data());
    }
  }
  if (s.tzoffset != kTzOffsetNotSet) {
    const int64_t offset = s.tzoffset;
    const int64_t magnitude = offset < 0 ? -offset : offset;
    char text[64];
    // The sign is printed once, from the magnitude's hours and minutes: 180 gives GMT+03:00 and
    // -210 gives GMT-03:30. Dividing the negative value directly would put a second minus before
    // the minutes. Zero prints as GMT-00:00, which is still UTC.
    std::snprintf(text, sizeof text, "-Duser.timezone=GMT%c%02d%c%02d", offset > 0 ? '+' : '-', int(magnitude / 60),
                  ':', int(magnitude % 60));
    AddOption(options, text);
  }

  // 12. Debugging.
  if (!s.JvmDebug.IsEmpty()) {
    AddOption(options, "-Xdebug");
    AddOption(options, "-Xnoagent");
    AddOption(options, "-Djava.compiler=NONE");
    // Added as it stands, so the setting must be a complete JVM option.
    options.Add(s.JvmDebug);
  }

  // 13. Assertions.
  AddOption(options, "-ea");
}

// Runs over the whole list, so class paths and dump paths from the options file or --JO are
// converted like the built ones. An option with none of the known prefixes comes back unchanged.
adt::String NativeJvmOption(const adt::String& option) {
  static const char kClassPath[] = "-Djava.class.path=";
  static const char* const kPathOptions[] = {"-XX:HeapDumpPath=", "-XX:ErrorFile=", "-Xlog:gc*:"};
  const adt::StringView text(option);
  adt::StringBuilder out;
  if (text.StartsWith(kClassPath)) {
    out.AppendText(kClassPath);
    // sizeof counts the terminator, hence the -1.
    const char* p = option.Text() + sizeof kClassPath - 1;
    bool first = true;
    // Each piece is converted on its own and rejoined with the platform's separator: where that is
    // ':', "a.jar;b.jar" becomes "a.jar:b.jar". Empty pieces are kept, so the number of entries
    // does not change.
    while (true) {
      const char* end = std::strchr(p, ';');
      const size_t n = end ? size_t(end - p) : std::strlen(p);
      if (!first) out.AppendChar(plat::kClassPathSeparator);
      first = false;
      AppendNativePath(out, p, n);
      if (!end) break;
      p = end + 1;
    }
    return adt::String(out);
  }
  for (const char* prefix : kPathOptions) {
    if (!text.StartsWith(prefix)) continue;
    const size_t n = std::strlen(prefix);
    out.AppendText(prefix);
    AppendNativePath(out, option.Text() + n, size_t(option.Length()) - n);
    return adt::String(out);
  }
  return option;
}

// Expects the converted list, so the log shows what the JVM is given. Option texts go through the
// masking helper and should not be logged around it.
void FormatJvmOptionsLine(const adt::StringList& options, adt::StringBuilder& out) {
  out.AppendText("JVM-options:");
  for (uint64_t i = 0; i < options.Count(); ++i) {
    const adt::String& o = options[i];
    out.AppendText("\r\n\t");
    AppendMaskedForLog(out, adt::StringView(o));
  }
}

JavaVM* LoadJvm(const LocatedJre& runtime) {
  {
    adt::StringBuilder line;
    line.AppendText("load jvm ");
    adt::AppendLogValue(line, adt::StringView(runtime.versionText));
    line.AppendText(" in ");
    adt::AppendLogValue(line, adt::StringView(runtime.libraryPath));
    LogInfo(line);
  }
  // The runtime's "bin" folder: the library path without its last two components.
  char bin[adt::kMaxPath + 1];
  adt::CopyPath(bin, runtime.libraryPath.Text());
  // One kind of separator lets the search below find the last component however the path was
  // written.
  for (char* p = bin; *p; ++p)
    if (*p == '/') *p = '\\';
  // "C:\jre\bin\server\jvm.dll" becomes "C:\jre\bin". A path with fewer than two separators ends
  // up empty, and the folder steps are then skipped.
  for (int i = 0; i < 2; ++i) {
    char* cut = std::strrchr(bin, '\\');
    if (cut) {
      *cut = 0;
    } else {
      bin[0] = 0;
    }
  }
  bool searchFolderSet = false;
  if (bin[0] && FolderExists(bin)) {
    // Has to come before the loads below, which may need libraries that lie in this folder. A
    // failure is only logged, since the load may succeed without it.
    searchFolderSet = plat::SetLibraryFolder(bin);
    if (!searchFolderSet) {
      adt::StringBuilder line;
      line.AppendText("SetDllDirectory fails ");
      adt::AppendLogValue(line, adt::StringView(bin));
      LogInfo(line);
    }
    for (int i = 0; i < plat::kJvmCompanionLibraryCount; ++i) {
      char crt[adt::kMaxPath + 1];
      adt::CopyPath(crt, bin);
      adt::AppendPath(crt, plat::kJvmCompanionLibraries[i]);
      // A companion that is absent is passed over and one that fails to load is only logged; the
      // runtime library itself decides success. The handle is not kept, so a loaded companion
      // stays in the process.
      if (FileExists(crt) && !OpenLibraryFile(crt)) {
        adt::StringBuilder line;
        line.AppendText("crt not loaded ");
        adt::AppendLogValue(line, adt::StringView(crt));
        LogInfo(line);
      }
    }
  }
  plat::Library library = OpenLibraryFile(runtime.libraryPath.Text());
  if (!library) {
    adt::StringBuilder text;
    text.AppendText("Ошибка загрузки библиотеки JRE "_w1251);
    adt::AppendLogValue(text, adt::StringView(runtime.libraryPath));
    throw adt::LastError(text.Data());
  }
  // Looked up by name because the library's path is known only at run time.
  auto create = reinterpret_cast<CreateJavaVmFn>(plat::LibrarySymbol(library, "JNI_CreateJavaVM"));
  // Null puts the default search back, so later loads in the process do not look in the runtime's
  // folder.
  if (searchFolderSet) plat::SetLibraryFolder(nullptr);
  if (!create) {
    adt::StringBuilder text;
    text.AppendText("Не найдена функция "_w1251).AppendText("JNI_CreateJavaVM").AppendText(" в "_w1251);
    adt::AppendLogValue(text, adt::StringView(runtime.libraryPath));
    throw adt::Exception(text.Data());
  }

  adt::StringList options;
  BuildJvmOptions(Settings, options);
  // Must stay alive and unchanged until create returns, because the option array below only
  // borrows pointers to its texts.
  adt::StringList native;
  for (uint64_t i = 0; i < options.Count(); ++i) native.Add(NativeJvmOption(options[i]));
  {
    adt::StringBuilder line;
    FormatJvmOptionsLine(native, line);
    LogInfo(line);
  }
  adt::Array list;
  list.SetCount(int32_t(native.Count()), sizeof(JavaVMOption));
  for (uint64_t i = 0; i < native.Count(); ++i) {
    JavaVMOption& o = list.At<JavaVMOption>(int32_t(i));
    // JNI declares the field as a non-const char*, hence the cast.
    o.optionString = const_cast<char*>(native[i].Text());
    o.extraInfo = nullptr;
  }
  JavaVMInitArgs args;
  args.version = kJniVersion;
  args.nOptions = jint(native.Count());
  args.options = list.Items<JavaVMOption>();
  // With JNI_FALSE an option the JVM does not recognize makes the creation fail, so a typing error
  // in the options file or --JO stops the start.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  // JNI attaches the calling thread as the VM's main thread, and env belongs to that thread alone.
  const jint result = create(&vm, reinterpret_cast<void**>(&env), &args);
  if (result != 0 || !vm || !env) {
    adt::StringBuilder text;
    text.AppendText("Невозможно создать Java VM: "_w1251).AppendText(JniErrorText(result));
    throw adt::Exception(text.Data());
  }
  {
    adt::StringBuilder line;
    line.AppendText("JVM created ");
    adt::AppendLogValue(line, adt::StringView(runtime.versionText));
    line.AppendChar(' ');
    adt::AppendLogValue(line, adt::StringView(runtime.libraryPath));
    LogInfo(line);
  }
  // Looking up one agent class right away shows whether agent.jar was really found through the
  // class path, before the VM is published to the rest of the program.
  jclass version = env->FindClass("norvel/agent/AgentJARVersion");
  if (!version) {
    // Prints the pending Java exception, which tells why the class did not load, and clears it.
    env->ExceptionDescribe();
    throw adt::Exception("AgentJARVersion.class not loaded");
  }
  // This thread does not return into Java code, which would release local references by itself, so
  // the reference is dropped by hand.
  env->DeleteLocalRef(version);
  return vm;
}

void CreateJvm() {
  // The first test catches a VM that is still live, the second one that was already shut down, as
  // JvmState stays at 2. A failed search for a runtime leaves both untouched, so a later call gets
  // past these tests.
  if (TheJavaVm.load()) throw adt::Exception("JVM уже создана"_w1251);
  if (JvmState.load() != 0) throw adt::Exception("Попытка повторного создания JVM"_w1251);
  JreRequirements req;
  req.requiredMajor = Settings.JvmRequiredVersion;
  req.javaHome = Settings.JvmHome;
  req.searchDir = Settings.JvmSearchDir;
  req.homeFolder = Settings.HomePath;
  req.verbose = Settings.verbose != 0;
  LocatedJre runtime;
  JreLocator(req, runtime);
  if (runtime.libraryPath.IsEmpty()) {
    adt::StringBuilder text;
    text.AppendText("Не найдена подходящая версия JRE (требуется "_w1251).AppendText("64").AppendText("-bit Java SE ");
    // The 11 is written out here and has to follow JreRequirements::lowestMajor when that changes.
    text.AppendInt(11).AppendText(" или выше)"_w1251);
    throw adt::Exception(text.Data());
  }
  JavaVM* vm = LoadJvm(runtime);
  // Stored before the Java side is joined, as the steps below receive no VM argument. If one of
  // them throws, DestroyJvm still finds the VM and can shut it down.
  TheJavaVm.store(vm);
  JvmState.store(1);
  RegisterNativeClasses();
  // Stands before the settings are handed over, so that a mismatched agent.jar is met first.
  CheckAgentJarVersion();
  PublishIniToJava();
}

void DestroyJvm() {
  // The exchange takes the pointer in one step, so of several callers just one destroys the VM and
  // the others return at once.
  JavaVM* vm = TheJavaVm.exchange(nullptr);
  if (!vm) return;
  JvmState.store(2);
  // JNI makes this call wait until no other non-daemon Java thread is running, so it can block for
  // as long as one lives. A failure is only logged, and the state stays 2.
  const jint result = vm->DestroyJavaVM();
  if (result == 0) {
    adt::WriteLog(adt::kLogInfo, "JVM destroyed");
  } else {
    adt::StringBuilder line;
    line.AppendText("DestroyJavaVM").AppendChar(' ').AppendText(JniErrorText(result));
    adt::WriteLog(adt::kLogError, line.Data());
  }
}

}  // namespace host
