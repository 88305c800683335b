#!/usr/bin/env bash
# The Windows test stage (tools/wine-prefix, then ctest with discovery through tools/wine-run
# and --repeat until-pass:2, as tools/test-all runs it) with a stand-in for wine's loader
# whose first start of a program fails without a word, and whose first start of one test case
# fails the same way. The stage must still pass.
#   wine_start_test.sh <source tree> <cmake> <ctest>
set -euo pipefail
src=$1 cmake=$2 ctest=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project" "$work/state" "$work/build"

# A 64-bit program as tools/wine-run sees it: "MZ", the header offset 0x40 at 0x3C, then
# "PE\0\0" and the machine field 8664.
printf 'MZ' >"$work/build/standin.exe"
head -c 58 /dev/zero >>"$work/build/standin.exe"
printf '\x40\x00\x00\x00PE\x00\x00\x64\x86' >>"$work/build/standin.exe"

# The stand-in loader: boots the prefix, then plays a GoogleTest program with two cases.
cat >"$work/loader" <<'LOADER'
#!/usr/bin/env bash
state=$QVX_STANDIN_STATE
echo "$*" >>"$state/calls"
if [ "$1" = wineboot ]; then touch "$WINEPREFIX/system.reg"; exit 0; fi
mkdir "$state/started" 2>/dev/null && exit 1         # the first start of all
shift
case "$*" in
  --gtest_list_tests*) printf 'Standin.\n  First\n  Second\n' ;;
  --gtest_filter=Standin.Second*)
    mkdir "$state/second" 2>/dev/null && exit 1       # its first start
    echo "[  PASSED  ] 1 test." ;;
  --gtest_filter=Standin.*) echo "[  PASSED  ] 1 test." ;;
  *) exit 2 ;;
esac
LOADER
printf '#!/bin/sh\nexit 0\n' >"$work/wineserver"
chmod +x "$work/loader" "$work/wineserver"

cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(standin NONE)
enable_testing()
include(GoogleTest)
add_executable(standin IMPORTED)
set_target_properties(standin PROPERTIES IMPORTED_LOCATION "$work/build/standin.exe"
                      CROSSCOMPILING_EMULATOR "$src/tools/wine-run")
gtest_discover_tests(standin DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
CMAKE
"$cmake" -S "$work/project" -B "$work/build" >/dev/null

export QVX_WINE64=$work/loader QVX_WINESERVER=$work/wineserver QVX_STANDIN_STATE=$work/state
unset QVX_WINEPREFIX WINEPREFIX
"$src/tools/wine-prefix" "$work/build"
if ! (cd "$work/build" && "$ctest" -j2 --repeat until-pass:2 --output-on-failure); then
  echo "FAIL: the stage did not pass; the loader's calls:" >&2
  cat "$work/state/calls" >&2
  exit 1
fi
# Both failures happened and were tried again.
grep -c -- '--gtest_list_tests' "$work/state/calls" | grep -qx 2 || { echo "FAIL: the listing ran $(grep -c -- --gtest_list_tests "$work/state/calls") times" >&2; exit 1; }
grep -c -- '--gtest_filter=Standin.Second' "$work/state/calls" | grep -qx 2 || { echo "FAIL: Standin.Second was not run again" >&2; exit 1; }
echo "the stage passed after a failed first start"
