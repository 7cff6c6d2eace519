#!/usr/bin/env bash
# The unit suite: the module's code in-process against the simulated device.
# The Octave suite has its own step.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build octave json
cmake -S . -B build/unit -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/unit -j "$NORVANE_JOBS"
ctest --test-dir build/unit --output-on-failure -j "$NORVANE_JOBS" -LE octave
