#!/usr/bin/env bash
# The libusb platform: the module for Octave against an emulated USB device
# under umockdev (real libusb, real module), the descriptor parsing tests,
# and the MATLAB build (.mexa64) of the same platform.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build octave libusb umockdev
cmake -S . -B build/libusb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_PLATFORM=LIBUSB >/dev/null
cmake --build build/libusb -j "$NORVANE_JOBS"
ctest --test-dir build/libusb --output-on-failure -j "$NORVANE_JOBS"

cmake -S . -B build/libusb-matlab -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_PLATFORM=LIBUSB \
  -DNORVANE_HOST=MATLAB -DNORVANE_TESTS=OFF >/dev/null
cmake --build build/libusb-matlab -j "$NORVANE_JOBS"
tests/module/exports.sh build/libusb-matlab/NorvaneUsb.mexa64
