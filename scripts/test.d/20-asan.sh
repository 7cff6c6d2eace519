#!/usr/bin/env bash
# The unit suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build octave json
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$NORVANE_JOBS"
ctest --test-dir build/asan --output-on-failure -j "$NORVANE_JOBS" -LE octave
