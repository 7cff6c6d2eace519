#!/usr/bin/env bash
# The libusb platform through a real Linux kernel's USB stack: Debian's stock
# kernel (fetched, unpacked, never installed) boots in QEMU, KVM where it
# works and TCG otherwise, with an xHCI controller and our two usbredir
# devices on it (the second plugged in only for the cases with two devices);
# the cases' program in the guest drives the module built for Octave,
# and the Python package built for libusb runs its cases first
# (tests/qemu/). Bounded in time: a guest that does not finish fails the step.
# The benchmark's guest program (scripts/bench-qemu.sh) is built, not run.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build libusb qemu python
cmake --preset qemu -DNORVANE_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset qemu -j "$NORVANE_JOBS" --target NorvaneUsb norvane_usbredir_device \
  norvane_guest norvane_python norvane_bench
tests/qemu/kernel.sh build/qemu/kernel
tests/qemu/run.sh build/qemu build/qemu/kernel build/qemu/run build/qemu/python
