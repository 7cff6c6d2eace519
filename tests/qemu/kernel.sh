#!/usr/bin/env bash
# Fetches Debian's stock kernel (the linux-image-amd64 flavour: the cloud one
# has no USB) with apt-get download and unpacks it into DIR without
# installing it: DIR/vmlinuz and the USB host modules in DIR/modules. A
# second run with the same kernel version does nothing.
# Usage: tests/qemu/kernel.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

latest() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][0-9.]*-[0-9]*-amd64\)$/\1/p' | head -1
}
package=$(latest)
if [ -z "$package" ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  package=$(latest)
fi
if [ -z "$package" ]; then
  echo "kernel.sh: no linux-image-*-amd64 package known to apt" >&2
  exit 1
fi
if [ -f "$dir/$package.unpacked" ]; then
  exit 0
fi

rm -rf "$dir/deb" "$dir/x" "$dir/modules" "$dir"/*.unpacked
mkdir -p "$dir/deb" "$dir/modules"
if ! (cd "$dir/deb" && apt-get download -q "$package" >"$dir/download.log" 2>&1); then
  cat "$dir/download.log" >&2
  exit 1
fi
deb=$(ls "$dir"/deb/*.deb)
dpkg-deb -x "$deb" "$dir/x"
cp "$(find "$dir/x/boot" -name 'vmlinuz-*' | head -1)" "$dir/vmlinuz"
# In load order: each needs the ones before it.
for m in usb-common usbcore xhci-hcd xhci-pci; do
  found=$(find "$dir/x" -name "$m.ko" | head -1)
  if [ -z "$found" ]; then
    echo "kernel.sh: $m.ko not in $package" >&2
    exit 1
  fi
  cp "$found" "$dir/modules/"
done
rm -rf "$dir/deb" "$dir/x"
touch "$dir/$package.unpacked"
