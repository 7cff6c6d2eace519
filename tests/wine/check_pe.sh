#!/usr/bin/env bash
# The Windows module loads on a bare Windows with MATLAB: it imports from
# system DLLs, libmx.dll and libmex.dll only (the compiler's runtime is linked
# in), and exports mexFunction alone, undecorated.
# Usage: check_pe.sh NorvaneUsb.mexw64 [objdump]
set -euo pipefail
module="$1"
objdump="${2:-x86_64-w64-mingw32-objdump}"
allowed="kernel32.dll msvcrt.dll setupapi.dll winusb.dll libmx.dll libmex.dll"

dump=$("$objdump" -p "$module")
status=0

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
  echo "no import table in $module"
  status=1
fi
for dll in $imports; do
  case " $allowed " in
    *" $dll "*) ;;
    *)
      echo "unexpected import from $dll"
      status=1
      ;;
  esac
done
for dll in setupapi.dll winusb.dll libmx.dll libmex.dll; do
  grep -qx "$dll" <<<"$imports" || { echo "no import from $dll"; status=1; }
done

# The names of the export table: "[   0] name" lines after its heading.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[\s*[0-9]*\] //p' <<<"$dump")
if [ "$exports" != "mexFunction" ]; then
  echo "unexpected exports from $module:"
  echo "${exports:-(none)}"
  status=1
fi

echo "imports:" $imports
echo "exports: $exports"
exit $status
