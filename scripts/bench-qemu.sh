#!/usr/bin/env bash
# The module against plain libusb through a real kernel: in the QEMU guest of
# tests/qemu (KVM where it boots the guest, else TCG), "ExecCmd" of one word
# and "GetData" of 256 blocks through the module built for the libusb
# platform, and a plain libusb program making the same transfers
# (tests/qemu/bench_guest.cpp), in alternating phases of one run; then the
# ratios' medians and spread, each side's time and CPU time, and the
# throughput. First a short boot in which
# each side makes one call of each with the device logging, to show from the
# device's side that both make the same bulk transfers.
# Usage: scripts/bench-qemu.sh [ROUNDS [EXEC_CALLS [DATA_CALLS]]]   (default 12 40 4)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-12}
exec_calls=${2:-40}
data_calls=${3:-4}
build=build/qemu
scripts/deps.sh build libusb qemu
cmake --preset qemu >/dev/null
cmake --build --preset qemu -j "${NORVANE_JOBS:-2}" --target NorvaneUsb norvane_usbredir_device \
  norvane_bench >/dev/null
tests/qemu/kernel.sh "$build/kernel"
export NORVANE_QEMU_PROGRAM="$build/tests/qemu/norvane_bench"

# The bulk transfers between two marks of the device's log, without their ids.
between() {
  sed -n "/: mark $1\$/,/: mark $2\$/p" "$3" | grep -E ': (OUT|IN) id ' |
    sed -E 's/ id [0-9]+:/:/'
}
trace=$build/bench-trace
NORVANE_USBREDIR_VERBOSE=1 NORVANE_QEMU_APPEND="NORVANE_BENCH_TRACE=1" NORVANE_QEMU_SECONDS=120 \
  tests/qemu/run.sh "$build" "$build/kernel" "$trace" | grep -E '^(bench|QEMU)'
between module plain "$trace/device.log" >"$trace/module.txt"
between plain end "$trace/device.log" >"$trace/plain.txt"
echo "The device's side of one ExecCmd and one GetData, module then plain:"
paste -d'|' "$trace/module.txt" "$trace/plain.txt" | sed 's/usbredir-device: //g; s/|/   |   /'
if ! [ -s "$trace/module.txt" ] || ! cmp -s "$trace/module.txt" "$trace/plain.txt"; then
  echo "bench-qemu.sh: the two sides did not make the same transfers" >&2
  exit 1
fi
echo "The same transfers on both sides."

run=$build/bench-run
NORVANE_QEMU_SECONDS=$((120 + rounds * (exec_calls + 30 * data_calls) / 5)) \
  NORVANE_QEMU_APPEND="NORVANE_BENCH_ROUNDS=$rounds NORVANE_BENCH_EXEC=$exec_calls NORVANE_BENCH_DATA=$data_calls" \
  tests/qemu/run.sh "$build" "$build/kernel" "$run" | grep -E '^(bench|QEMU)'
