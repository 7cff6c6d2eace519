#!/usr/bin/env bash
# The module file exports mexFunction and nothing else of ours.
set -euo pipefail
module="$1"
exports=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v '^_\(init\|fini\|edata\|end\|_bss_start\)$' | grep -v '^__bss_start$' || true)
if [ "$exports" != "mexFunction" ]; then
  echo "unexpected exports from $module:"
  echo "$exports"
  exit 1
fi
echo "exports: $exports"
