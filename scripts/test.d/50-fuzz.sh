#!/usr/bin/env bash
# Fuzz smoke: the libFuzzer targets (AddressSanitizer, UndefinedBehaviorSanitizer)
# replay their seed corpora, then explore from them for a bounded time: the
# link fuzzer, then the descriptor fuzzer. Any finding fails the step; the
# input that caused it is left in build/fuzz/artifacts.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build clang
CXX=clang++ CC=clang cmake -S . -B build/fuzz -DNORVANE_FUZZ=ON -DNORVANE_SANITIZE=address,undefined \
  -DNORVANE_TESTS=OFF -DNORVANE_PLATFORM=SIM >/dev/null
cmake --build build/fuzz -j "$NORVANE_JOBS" --target norvane_fuzz norvane_descriptors_fuzz
# New inputs go to a scratch corpus; the seeds in the tree are only read.
rm -rf build/fuzz/smoke-corpus build/fuzz/artifacts
mkdir -p build/fuzz/smoke-corpus build/fuzz/artifacts
build/fuzz/fuzz/norvane_fuzz -max_total_time="${NORVANE_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -artifact_prefix=build/fuzz/artifacts/ build/fuzz/smoke-corpus fuzz/corpus 2>build/fuzz/smoke.log ||
  {
    grep -E "INVARIANT|ERROR|SUMMARY|runtime error" build/fuzz/smoke.log | head -20
    ls build/fuzz/artifacts
    exit 1
  }
grep -E "^stat::(number_of_executed_units|average_exec_per_sec)|INITED|DONE" build/fuzz/smoke.log

# What a device says about itself during discovery on the libusb platform. A
# small quarantine keeps AddressSanitizer's own memory flat, so that the RSS
# limit catches a parser whose memory grows with what the device sends.
rm -rf build/fuzz/smoke-corpus-descriptors
mkdir -p build/fuzz/smoke-corpus-descriptors
ASAN_OPTIONS=quarantine_size_mb=16 build/fuzz/fuzz/norvane_descriptors_fuzz -max_total_time="${NORVANE_FUZZ_DESCRIPTOR_SECONDS:-30}" \
  -max_len=4096 -timeout=10 -rss_limit_mb=256 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/artifacts/ build/fuzz/smoke-corpus-descriptors fuzz/corpus-descriptors \
  2>build/fuzz/smoke-descriptors.log ||
  {
    grep -E "INVARIANT|ERROR|SUMMARY|runtime error" build/fuzz/smoke-descriptors.log | head -20
    ls build/fuzz/artifacts
    exit 1
  }
grep -E "^stat::(number_of_executed_units|average_exec_per_sec)|INITED|DONE" build/fuzz/smoke-descriptors.log
