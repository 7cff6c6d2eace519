#!/usr/bin/env bash
# The unit suite: the module's code in-process against the simulated device.
# The Octave suite has its own step.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build octave json
# The Octave, memcheck and benchmark steps reuse this build.
cmake -S . -B build/unit -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BENCH=ON >/dev/null
cmake --build build/unit -j "$NORVANE_JOBS"
ctest --test-dir build/unit --output-on-failure -j "$NORVANE_JOBS" -LE octave
