#!/usr/bin/env bash
# check_pe.sh turns down a misbuilt module, for each of its faults.
# Usage: check_pe_rejects.sh misbuilt.dll [objdump]
set -uo pipefail
here="$(dirname "$0")"
if out=$("$here/check_pe.sh" "$@"); then
  echo "check_pe.sh accepted a misbuilt module:"
  echo "$out"
  exit 1
fi
status=0
for expected in "unexpected import from libstdc++-6.dll" "no import from libmx.dll" \
  "no import from winusb.dll" "unexpected exports from"; do
  grep -qF "$expected" <<<"$out" || { echo "not reported: $expected"; status=1; }
done
[ $status -eq 0 ] || echo "$out"
exit $status
