#!/usr/bin/env bash
# The udev rule made from NORVANE_UDEV_IDS: one line per id, written as sysfs
# spells idVendor and idProduct (4 lower-case hex digits), read with the
# separators NORVANE_USB_IDS takes; a malformed id stops the configuration.
# Usage: udev_rule_test.sh SOURCE_DIR
set -euo pipefail
source_dir="${1:?usage: udev_rule_test.sh SOURCE_DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

make_rule() { # IDS -> the rule in $scratch/rule, cmake's output in $scratch/out
  rm -f "$scratch/rule"
  cmake -DIDS="$1" -DTEMPLATE="$source_dir/packaging/linux/70-norvane.rules.in" \
    -DOUTPUT="$scratch/rule" -P "$source_dir/cmake/udev-rule.cmake" >"$scratch/out" 2>&1
}

failed=0
# ids | the vendor:product pairs the rule must name, in order
good=(
  "1209:4e56|1209:4e56"
  "1209:4E56|1209:4e56"
  "1:2|0001:0002"
  "ABC:de|0abc:00de"
  "1209:4e56,1209:4e57|1209:4e56 1209:4e57"
  "1209:4e56; 1209:4e57  abcd:EF01|1209:4e56 1209:4e57 abcd:ef01"
  " ,1209:4e56, |1209:4e56"
)
for row in "${good[@]}"; do
  IFS='|' read -r ids expected <<<"$row"
  if ! make_rule "$ids"; then
    echo "FAIL '$ids': refused"
    cat "$scratch/out"
    failed=1
    continue
  fi
  named=$(sed -n 's/^SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="\([0-9a-f]\{4\}\)", ATTR{idProduct}=="\([0-9a-f]\{4\}\)", TAG+="uaccess"$/\1:\2/p' "$scratch/rule" | xargs)
  rules=$(grep -vc '^#' "$scratch/rule" || true)
  if [ "$named" != "$expected" ] || [ "$rules" -ne "$(wc -w <<<"$expected")" ]; then
    echo "FAIL '$ids': rule names '$named', expected '$expected'"
    cat "$scratch/rule"
    failed=1
  fi
done

bad=("" " ;, " "1209" "1209:" ":4e56" "12345:4e56" "1209:4e56x" "g209:4e56" "1209:4e56:1" "1209:4e56,oops")
for ids in "${bad[@]}"; do
  if make_rule "$ids" || ! grep -q "NORVANE_UDEV_IDS" "$scratch/out" || [ -e "$scratch/rule" ]; then
    echo "FAIL '$ids': not refused with a message naming NORVANE_UDEV_IDS"
    cat "$scratch/out"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "udev rule: ${#good[@]} id lists written, ${#bad[@]} refused"
