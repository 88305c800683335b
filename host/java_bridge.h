// The steps that join the native agent to its Java side right after the JVM is created:
// native registration, the agent.jar version check and the settings published to Java.
#pragma once
#include <jni.h>

#include <cstddef>

#include "agentlib/native_class_table.h"
#include "agentlib/settings.h"

namespace host {

// Registers the natives of the hosted classes handed over and sets Core's version fields.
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

// The tables RegisterNativeClasses registers, in order: Core first (its version fields are set
// right after it). Whoever composes the program hands over the list before the JVM is created.
using NativeClassList = const NativeClassTable* (*)(size_t* count) noexcept;
void SetNativeClassTables(NativeClassList list) noexcept;
const NativeClassTable* NativeClassTables(size_t* count) noexcept;

}  // namespace host
