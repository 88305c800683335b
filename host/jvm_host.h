// The one Java virtual machine of the process: locating and loading the runtime, the option
// list, creation (with native registration, the version check and the published settings)
// and destruction.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstdint>

#include "base/containers.h"
#include "base/strings.h"
#include "agentlib/java_vm.h"
#include "host/jre_locator.h"
#include "agentlib/settings.h"

namespace host {

// Creates the JVM or throws; see the host documentation for the steps.
void CreateJvm();
// Destroys the JVM when one exists; never throws.
void DestroyJvm();
// Loads the runtime library and creates the JVM with the options built from Settings.
JavaVM* LoadJvm(const LocatedJre& runtime);

// The JVM options in order, as texts (Windows form: ";" between class-path entries, "\" in
// paths). Raises JavaHeapMax to 128, settles GcMode and fills tzoffset from the system when
// unset, storing them back into the settings.
void BuildJvmOptions(AgentSettings& s, adt::StringList& options);
// The text the runtime of this system expects for an option: class-path entries and the paths
// of the dump and log options in the system's form, entries joined by its separator.
adt::String NativeJvmOption(const adt::String& option);
// The "JVM-options:" log text; the values of options whose names look secret are masked.
void FormatJvmOptionsLine(const adt::StringList& options, adt::StringBuilder& out);

// RootPath\lib\5.2.3115\<file> when that version folder exists, else RootPath\lib\<file>.
void VersionedLibPath(const char* file, adt::StringBuilder& out);
// ";" folder "\" name for every ".jar" entry of the folder, in listing order.
void AppendJarFiles(const char* folder, adt::StringBuilder& out);

}  // namespace host
