// The registration tables of the hosted Java classes, one source per class.
#pragma once
#include "host/java_bridge.h"

namespace natives {

const host::NativeClassTable& CoreNatives() noexcept;
const host::NativeClassTable& SqlGeneratorNatives() noexcept;
const host::NativeClassTable& ActiveDirectoryNatives() noexcept;
const host::NativeClassTable& FileHardLinkNatives() noexcept;
const host::NativeClassTable& AgentConsoleNatives() noexcept;
const host::NativeClassTable& SpellCheckerNatives() noexcept;
const host::NativeClassTable& EdDsaNatives() noexcept;

}  // namespace natives
