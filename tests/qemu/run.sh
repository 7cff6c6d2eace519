#!/usr/bin/env bash
# The guest run: packs an initramfs (busybox, the USB host modules, the
# module built for the libusb platform, the cases' program and the shared
# libraries they need), starts the usbredir device program, boots the
# kernel in QEMU with an xHCI controller and two usb-redir devices on it
# (the second stays unplugged until the cases that use two devices plug it
# in), and checks what the guest reports on its console. Fails on a failed case, a missing final
# line or a time-out.
# With PYTHON_PACKAGE_DIR (the build's python/, holding norvane built for
# libusb), the guest first runs tests/qemu/check_python.py with this
# machine's Python and numpy, and its cases are judged too.
# Usage: tests/qemu/run.sh BUILD_DIR KERNEL_DIR WORK_DIR [PYTHON_PACKAGE_DIR]
# NORVANE_QEMU_PROGRAM runs another program in place of the cases (a
# benchmark's), with NORVANE_QEMU_APPEND added to the kernel's command line
# (its name=value pairs reach the program's environment); the run then
# passes when that program exits with 0.
set -euo pipefail
build=$(cd "$1" && pwd)
kernel=$(cd "$2" && pwd)
mkdir -p "$3"
work=$(cd "$3" && pwd)
python_package=${4:+$(cd "$4" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
limit=${NORVANE_QEMU_SECONDS:-240}

guest=${NORVANE_QEMU_PROGRAM:-$build/tests/qemu/norvane_guest}
device=$build/tests/qemu/norvane_usbredir_device
module=$build/NorvaneUsb.mex
root=$work/root
rm -rf "$root" "$work"/*.sock "$work"/*.log
mkdir -p "$root/bin" "$root/lib/modules"
if ldd /bin/busybox >/dev/null 2>&1; then
  echo "run.sh: /bin/busybox is not static; install busybox-static (scripts/deps.sh qemu)" >&2
  exit 1
fi
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/modules/*.ko "$root/lib/modules/"
cp "$guest" "$root/norvane_guest"
cp "$module" "$root/NorvaneUsb.mex"
install -m 755 "$here/init" "$root/init"
binaries=("$guest" "$module")
if [ -n "$python_package" ]; then
  # The interpreter, its standard library without what a script does not
  # import, numpy, and the package.
  python=$(readlink -f /usr/bin/python3)
  stdlib=$(dirname "$("$python" -c 'import os; print(os.__file__)')")
  numpy=$("$python" -c 'import numpy, os; print(os.path.dirname(numpy.__file__))')
  mkdir -p "$root/usr/bin" "$root$stdlib" "$root$(dirname "$numpy")" "$root/norvane_python"
  cp "$python" "$root/usr/bin/python3"
  (cd "$stdlib" && tar --exclude=./test --exclude=./idlelib --exclude=./tkinter \
    --exclude=./turtledemo --exclude=./ensurepip --exclude=./lib2to3 --exclude=./pydoc_data \
    --exclude=./unittest/test --exclude=./site-packages --exclude=./dist-packages -cf - .) |
    (cd "$root$stdlib" && tar -xf -)
  (cd "$(dirname "$numpy")" && tar --exclude=tests -cf - numpy numpy.libs 2>/dev/null || true) |
    (cd "$root$(dirname "$numpy")" && tar -xf -)
  cp -r "$python_package/norvane" "$root/norvane_python/"
  cp "$here/check_python.py" "$root/check_python.py"
  binaries+=("$python")
  while IFS= read -r so; do binaries+=("$so"); done < <(find "$stdlib/lib-dynload" "$numpy" \
    "$python_package/norvane" -name '*.so*')
fi
# libusb cannot be linked statically on Debian (there is no libudev.a):
# the libraries go in where the loader looks for them.
for lib in $(ldd "${binaries[@]}" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// && $1 !~ /:$/ {print $1}' |
  sort -u); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"

# KVM where the machine offers it and it boots the guest (a nested one may
# not), else TCG; NORVANE_QEMU_ACCEL=tcg forces TCG.
machine=(-machine q35 -m 512 -smp 1 -nodefaults -no-user-config -display none -no-reboot
  -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.gz")
accel=(-accel tcg)
if [ "${NORVANE_QEMU_ACCEL:-}" != tcg ] && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  timeout 15 qemu-system-x86_64 -accel kvm -cpu host "${machine[@]}" \
    -append "console=ttyS0 panic=-1 quiet norvane.probe" -serial stdio </dev/null \
    >"$work/probe.log" 2>&1 || true
  if tr -d '\r' <"$work/probe.log" | grep -q '^norvane-guest: probe$'; then
    accel=(-accel kvm -cpu host)
  else
    echo "run.sh: /dev/kvm does not boot the guest here; using TCG"
  fi
fi

"$device" "$work/usb.sock" "$work/rig.sock" "$work/usb2.sock" 2>"$work/device.log" &
device_pid=$!
trap 'kill "$device_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -S "$work/usb.sock" ] && [ -S "$work/rig.sock" ] && [ -S "$work/usb2.sock" ] && break
  sleep 0.1
done

start=$SECONDS
status=0
timeout "$limit" qemu-system-x86_64 "${accel[@]}" "${machine[@]}" \
  -append "console=ttyS0 panic=-1 loglevel=4 ${NORVANE_QEMU_APPEND:-}" \
  -serial stdio \
  -chardev "socket,id=rig,path=$work/rig.sock" -serial chardev:rig \
  -device qemu-xhci,id=xhci \
  -chardev "socket,id=usbredir,path=$work/usb.sock" -device usb-redir,chardev=usbredir,bus=xhci.0 \
  -chardev "socket,id=usbredir2,path=$work/usb2.sock" -device usb-redir,chardev=usbredir2,bus=xhci.0 \
  </dev/null >"$work/console.log" 2>"$work/qemu.log" || status=$?
elapsed=$((SECONDS - start))
wait "$device_pid" 2>/dev/null || true
trap - EXIT

tr -d '\r' <"$work/console.log" | grep '^norvane-guest: ' | sed 's/^norvane-guest: //' >"$work/report.txt" || true
cat "$work/report.txt"
echo "QEMU (${accel[1]}) ran ${elapsed} s"
if [ "$status" -eq 124 ]; then
  echo "run.sh: the guest did not finish within $limit s; console: $work/console.log" >&2
  exit 1
fi
if [ -n "${NORVANE_QEMU_PROGRAM:-}" ]; then
  grep -q '^exit status 0 ' "$work/report.txt" && exit 0
  echo "run.sh: the program did not end well; console: $work/console.log" >&2
  exit 1
fi
if [ -n "$python_package" ]; then
  python_summary=$(grep -E '^python: [0-9]+ cases, [0-9]+ passed, [0-9]+ failed$' "$work/report.txt" || true)
  read -r _ python_cases _ python_passed _ python_failed _ <<<"${python_summary:-x 0 x 0 x 1 x}"
  python_lines=$(grep -cE '^python (PASS|FAIL) ' "$work/report.txt" || true)
  if [ -z "$python_summary" ] || [ "$python_failed" -ne 0 ] || [ "$python_cases" -eq 0 ] ||
    [ "$python_lines" -ne "$python_cases" ] || [ "$python_passed" -ne "$python_cases" ]; then
    echo "run.sh: the Python cases did not all pass; console: $work/console.log" >&2
    exit 1
  fi
fi
summary=$(grep -E '^[0-9]+ cases, [0-9]+ passed, [0-9]+ expected failures, [0-9]+ failed$' "$work/report.txt" || true)
if [ -z "$summary" ]; then
  echo "run.sh: no final count from the guest; console: $work/console.log" >&2
  exit 1
fi
read -r cases _ passed _ expected _ _ failed _ <<<"$summary"
lines=$(grep -cE '^(PASS|XFAIL|XPASS|FAIL) ' "$work/report.txt" || true)
if [ "$failed" -ne 0 ] || [ "$lines" -ne "$cases" ] || [ $((passed + expected)) -ne "$cases" ]; then
  echo "run.sh: $failed failed, $lines of $cases cases reported; console: $work/console.log" >&2
  exit 1
fi
