#!/usr/bin/env bash
# Runs the Octave suite against the module built in MODULE_DIR.
# Usage: tests/octave/run.sh MODULE_DIR
# Judged by Octave's exit status and the suite's own last line: octave-cli
# may complain while it exits even after a clean run.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
module_dir="$(cd "${1:?usage: run.sh MODULE_DIR}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
log="$scratch/octave.out"
# From the scratch folder: Octave prefers the current folder to its path,
# and the sources' root holds the help file NorvaneUsb.m.
cd "$scratch"
NORVANE_MODULE_DIR="$module_dir" NORVANE_TEST_TMP="$scratch" \
  octave-cli --norc --no-history --eval "addpath('$here'); norvane_suite" >"$log" 2>&1
rc=$?
grep -v "^error: ignoring const execution_exception& while preparing to exit$" "$log"
if [ "$rc" -ne 0 ] || ! grep -q "^NORVANE OCTAVE SUITE PASSED" "$log"; then
  echo "Octave suite failed (exit status $rc)"
  exit 1
fi
