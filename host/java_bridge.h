// The steps that join the native agent to its Java side right after the JVM is created:
// native registration, the agent.jar version check and the settings published to Java.
#pragma once
#include <jni.h>

#include <cstddef>

#include "host/settings.h"

namespace host {

// Registers the natives of the seven hosted classes and sets Core's version fields.
void RegisterNativeClasses();
// Refuses a Java side whose norvel/agent/AgentJARVersion is not 5.2.3115r5.
void CheckAgentJarVersion();
// Copies the settings into norvel/agent/Ini and hands the prefixed lists to Core.init.
void PublishIniToJava();

// The build's own date and time as a day number (days since 1899-12-30 and the day's fraction).
double CompileDateTime();
// The same from the compiler's date ("Mmm dd yyyy") and time ("hh:mm:ss") texts.
double CompileDateTimeFrom(const char* date, const char* time);

// One published field of norvel/agent/Ini: its Java type ('I' int, 'Z' boolean, 'S' String
// from Windows-1251, 'U' String from UTF-8) and the setting that feeds it.
struct IniPublication {
  const char* name;
  char type;
  SettingField field;
};
const IniPublication* IniPublications(size_t* count) noexcept;

// One registration table: the class and its rows.
struct NativeClassTable {
  const char* className;
  const JNINativeMethod* methods;
  int count;
};
const NativeClassTable* NativeClassTables(size_t* count) noexcept;

}  // namespace host
