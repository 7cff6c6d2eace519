#!/usr/bin/env bash
# The include rules between the module's folders (docs/architecture.md), as
# an allow-list: every include of every C++ file under the root is refused
# unless the rule for that file's folder admits it. A folder no rule governs
# admits nothing, so a new folder's includes are refused until a rule here
# names them. The build enforces the layers' rules too (each layer's target
# has only what it may include on its include path); this check also sees
# what a compiler cannot refuse: an include written relative to the file.
#
# Checked: quoted includes, and angle-bracket includes that name one of the
# root's folders. An include is read as the compiler reads it: relative to
# the including file's folder when the file is there, else from the root.
# Prints every breach and exits 1 when there is one.
# Usage: scripts/check-includes.sh [ROOT]   (default: this repository)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# What the tests, fuzzers and benchmarks may look into: every layer's
# headers and internals (the simulated platform's ledger among them), the
# test host and the shared fixtures; never the rest of a platform's port or
# the Wine stand-ins.
inside='host/ wire/ record/ gateway/ link/ link/seam/emulated/ link/seam/sim/ledger.h link/seam/sim/scenario_control.h link/seam/libusb/descriptors.h sim/ tests/support/ tests/testhost/'

# Each rule: files governed (a regular expression on the path from the root)
# | what they may include, blank-separated: "dir/" a header directly in dir,
# "dir/**" one anywhere below it, else one file | why. The first rule whose
# pattern matches a file is that file's rule.
rules=(
  '^host/|host/|the MEX declarations stand alone'
  '^wire/|wire/|the wire format stands alone'
  '^record/|record/ wire/wire.h|the transcript knows the wire format, no platform, device or module'
  '^gateway/|gateway/ host/mex.h link/link.h link/links.h link/status.h link/exchange.h wire/wire.h|the gateway knows the host, the link'"'"'s public headers and the wire format, never the platform or the transcript'
  '^link/[^/]+$|link/ seam_api.h wire/wire.h|the link knows only itself, the wire format and the seam (link/seam.h brings the platform'"'"'s seam_api.h), no device and no transcript'
  '^link/seam/windows/|link/seam/windows/|the real platform is the Windows SDK'
  '^link/seam/emulated/|link/seam/emulated/|the emulated operations know only their port and hook'
  '^link/seam/sim/|link/seam/sim/ link/seam/emulated/ sim/device.h sim/world.h sim/scenario.h record/transcript.h record/messages.h record/reason.h wire/wire.h|the simulated port knows the emulated layer, the simulated world and what its headers bring'
  '^link/seam/libusb/|link/seam/libusb/ link/seam/emulated/ record/transcript.h record/messages.h record/event_names.h wire/wire.h|the libusb port knows the emulated layer, the transcript and the wire format, no simulator'
  '^python/src/platform_sim\.cpp$|python/src/ link/seam/sim/scenario_control.h|the Python gateway'"'"'s simulation build may put a scenario in place'
  '^python/|python/src/ link/link.h link/links.h link/status.h link/exchange.h wire/wire.h|the Python gateway knows the link'"'"'s public headers and the wire format, as the MEX gateway does, never the platform, the transcript or the MEX host'
  '^sim/|sim/ wire/wire.h record/|the simulated device knows the wire format and the transcript, no platform, module or host'
  '^tests/testhost/|tests/testhost/ host/mex.h|the test host stands in for MATLAB'"'"'s side of host/mex.h'
  '^tests/wine/|tests/wine/ host/mex.h link/link.h wire/wire.h sim/device.h tests/testhost/arrays.h|the Wine stand-ins are a platform of their own over the device model, and MATLAB'"'"'s arrays are the test host'"'"'s model'
  '^tests/qemu/|tests/qemu/ tests/testhost/ tests/support/usb_descriptors.h|the QEMU guest loads the built module'
  '^tests/umockdev/|tests/umockdev/ tests/support/ link/seam.h wire/wire.h|the umockdev tests drive the built module or the seam'
  "^tests/|tests/ $inside|the unit tests look inside the layers"
  "^fuzz/|fuzz/ $inside|the fuzzers look inside the layers"
  "^bench/|bench/ $inside|the benchmarks look inside the layers"
)

# The root's folders: an angle-bracket include that names one is ours.
folders=" $(find "$root" -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%f ') "

# Every C++ file under the root, build folders and hidden ones left out.
sources() {
  find "$root" \( -path "$root/build*" -o -path "$root/.*" \) -prune -o -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print | sort
}

# "file<TAB>included" for every include checked, the included path from the
# root as the compiler would find it.
includes() {
  local rel spelled target
  sources | xargs -d '\n' -r awk -v root="$root/" '
    match($0, /^[ \t]*#[ \t]*include[ \t]*["<][^">]+[">]/) {
      line = substr($0, RSTART, RLENGTH)
      sub(/^[^"<]*/, "", line)
      print substr(FILENAME, length(root) + 1) "\t" substr(line, 1, length(line) - 1)
    }' |
    while IFS=$'\t' read -r rel spelled; do
      target=${spelled:1}
      if [[ $spelled == '<'* ]]; then
        [[ $folders == *" ${target%%/*} "* && $target == */* ]] || continue
      fi
      if [[ $target == ./* || $target == ../* || ($spelled == '"'* && -e "$root/${rel%/*}/$target") ]]; then
        target=$(realpath -m --relative-to="$root" "$root/${rel%/*}/$target")
      fi
      printf '%s\t%s\n' "$rel" "$target"
    done
}

# admits ENTRIES TARGET: whether one of the blank-separated entries admits it.
admits() {
  local entry
  for entry in $1; do
    case "$entry" in
      */\*\*) [[ $2 == "${entry%\*\*}"* ]] && return 0 ;;
      */) [[ $2 == "$entry"* && ${2#"$entry"} != */* ]] && return 0 ;;
      *) [[ $2 == "$entry" ]] && return 0 ;;
    esac
  done
  return 1
}

breaches=0
while IFS=$'\t' read -r file target; do
  [[ -n $file ]] || continue
  governed=0
  for rule in "${rules[@]}"; do
    IFS='|' read -r scope admitted why <<<"$rule"
    if [[ $file =~ $scope ]]; then
      governed=1
      if ! admits "$admitted" "$target"; then
        echo "check-includes: $file includes \"$target\": not admitted ($why: $admitted)" >&2
        breaches=$((breaches + 1))
      fi
      break
    fi
  done
  if ((governed == 0)); then
    echo "check-includes: $file includes \"$target\": no rule governs $(dirname "$file")/, so it admits nothing" >&2
    breaches=$((breaches + 1))
  fi
done < <(includes)
if ((breaches > 0)); then
  exit 1
fi
echo "check-includes: every include is admitted by its folder's rule"
