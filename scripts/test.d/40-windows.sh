#!/usr/bin/env bash
# The Windows module: cross-built with MinGW-w64, its import and export tables
# checked, then driven under Wine through the stand-in host, SetupAPI and WinUSB.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh windows wine
build=build/windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVANE_WINE_TESTS=ON >/dev/null
cmake --build "$build" -j "$NORVANE_JOBS"
# The prefix is made on first use; this Wine test's server goes with it.
export WINEPREFIX="$PWD/$build/wineprefix"
status=0
ctest --test-dir "$build" --output-on-failure || status=$?
/usr/lib/wine/wineserver -k 2>/dev/null || true
exit $status
