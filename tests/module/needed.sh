#!/usr/bin/env bash
# The host libraries the module file names as needed. A MATLAB module on Linux
# or macOS must name libmx and libmex (MATLAB's process need not expose their
# symbols to it). An Octave module names neither: Octave's process gives it
# the MEX operations.
# Usage: needed.sh matlab|octave MODULE   (readelf -d on Linux, otool -L on macOS)
set -euo pipefail
host="${1:?usage: needed.sh matlab|octave MODULE}"
module="${2:?usage: needed.sh matlab|octave MODULE}"

if [ "$(uname -s)" = Darwin ]; then
  needed=$(otool -L "$module" | tail -n +2 | awk '{print $1}' | sed 's|.*/||')
  mx=libmx.dylib mex=libmex.dylib
else
  needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  mx=libmx.so mex=libmex.so
fi
echo "needed:" $needed

status=0
names() { grep -qx "$1" <<<"$needed"; }
case "$host" in
  matlab)
    for lib in "$mx" "$mex"; do
      names "$lib" || { echo "$module does not name $lib as needed"; status=1; }
    done
    ;;
  octave)
    for lib in "$mx" "$mex"; do
      if names "$lib"; then
        echo "$module names $lib, which no Octave process has"
        status=1
      fi
    done
    ;;
  *)
    echo "needed.sh: host must be matlab or octave, not '$host'" >&2
    exit 2
    ;;
esac
exit $status
