#!/usr/bin/env bash
# The Octave suite: the simulation variant loaded by real Octave, driven
# through every command against scenario files.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build octave json
cmake -S . -B build/octave-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/octave-ci -j "$NORVANE_JOBS" --target NorvaneUsb NorvaneUsb_help
ctest --test-dir build/octave-ci -L octave --output-on-failure
