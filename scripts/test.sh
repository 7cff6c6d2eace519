#!/usr/bin/env bash
# Runs every test: each step in scripts/test.d, in name order. Any failure
# fails the whole run. Steps install what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
export NORVANE_ROOT="$PWD"
export NORVANE_JOBS="${NORVANE_JOBS:-$(nproc)}"

failed=()
for step in scripts/test.d/*.sh; do
  echo "=== ${step##*/}"
  start=$SECONDS
  if ! bash "$step"; then
    failed+=("${step##*/}")
  fi
  echo "=== ${step##*/}: $((SECONDS - start)) s"
done
if ((${#failed[@]})); then
  echo "FAILED steps: ${failed[*]}"
  exit 1
fi
echo "All test steps passed."
