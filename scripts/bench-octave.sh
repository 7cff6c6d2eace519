#!/usr/bin/env bash
# Calls per second of the module's simulation variant through octave-cli:
# "Vers", "ExecCmd" with a one-word response, "GetData" of 256 blocks, and
# the toolbox's getData over "GetDataTyped"; then the GetData ratio: "GetData"
# and "GetDataTyped" of 256 blocks of a constant, a sine and a noisy sine over
# the time Octave takes to make a result of that size itself; then, in a
# second session, the toolbox's cost: each method of norvane.Device over a
# trivial handle-class method making the same typed call, and getData of 256
# blocks over "GetDataTyped".
# The second session runs with glibc's mmap and trim thresholds fixed, as the
# in-process benchmarks do (NORVANE_BENCH_GLIBC_HEAP=1 keeps the defaults):
# with the self-adjusting ones, whether a 512 KiB result comes in pages just
# given back to the system depends on what the call before it allocated, so
# one side of a pair can pay for faulting them in again and the other not.
# Usage: scripts/bench-octave.sh [SECONDS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
build=build/bench
scripts/deps.sh build octave json
cmake -S . -B "$build" -DNORVANE_TESTS=ON -DNORVANE_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${NORVANE_JOBS:-2}" --target NorvaneUsb NorvaneUsb_help >/dev/null
# From the module's folder, so that nothing else named NorvaneUsb comes first.
root="$PWD"
cd "$build"
NORVANE_SIM_SCENARIO="$root/bench/octave_bench.json" \
  octave-cli --norc --quiet --no-window-system \
  --eval "addpath('$root/bench'); octave_bench('$root/$build', $seconds)"
# The thresholds of the in-process benchmarks (bench/rig.cpp, SteadyHeap).
heap="glibc.malloc.mmap_threshold=16777216:glibc.malloc.trim_threshold=268435456"
if [ "${NORVANE_BENCH_GLIBC_HEAP:-}" = 1 ]; then
  heap="${GLIBC_TUNABLES:-}"
fi
GLIBC_TUNABLES="$heap" NORVANE_SIM_SCENARIO="$root/bench/octave_bench.json" \
  octave-cli --norc --quiet --no-window-system \
  --eval "addpath('$root/bench'); toolbox_bench('$root/$build', $seconds)"
