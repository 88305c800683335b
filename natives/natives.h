// The registration tables of the hosted Java classes, one source per class.
#pragma once
#include <cstddef>

#include "agentlib/native_class_table.h"

namespace natives {

const host::NativeClassTable& CoreNatives() noexcept;
const host::NativeClassTable& SqlGeneratorNatives() noexcept;
const host::NativeClassTable& ActiveDirectoryNatives() noexcept;
const host::NativeClassTable& FileHardLinkNatives() noexcept;
const host::NativeClassTable& AgentConsoleNatives() noexcept;
const host::NativeClassTable& SpellCheckerNatives() noexcept;
const host::NativeClassTable& EdDsaNatives() noexcept;

// All seven tables in registration order, Core first and EdDsa last: what the program hands
// to the bridge before it creates the JVM.
const host::NativeClassTable* RegistrationTables(size_t* count) noexcept;

}  // namespace natives
