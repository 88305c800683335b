// The agent's version numbers.
#pragma once

namespace host {

inline constexpr int kVersionMajor = 5;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionBuild = 3115;
inline constexpr char kVersionChannel = 'r';
inline constexpr int kVersionUpdate = 5;

}  // namespace host
