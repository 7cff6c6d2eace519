#!/usr/bin/env bash
# Runs the Octave suites (the module's, the toolbox's) against the module
# built in MODULE_DIR, which holds the toolbox too.
# Usage: tests/octave/run.sh MODULE_DIR
# Judged by Octave's exit status and the suite's own last line: octave-cli
# may complain while it exits even after a clean run.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
module_dir="$(cd "${1:?usage: run.sh MODULE_DIR}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# From the scratch folder: Octave prefers the current folder to its path,
# and nothing there may stand in for the module or the toolbox.
cd "$scratch"
status=0
# Each suite in an Octave of its own: the module suite ends by unloading all.
for suite in norvane_suite:OCTAVE toolbox_suite:TOOLBOX; do
  name=${suite%%:*}
  mark=${suite##*:}
  log="$scratch/$name.out"
  NORVANE_MODULE_DIR="$module_dir" NORVANE_TEST_TMP="$scratch" \
    octave-cli --norc --no-history --eval "addpath('$here'); $name" >"$log" 2>&1
  rc=$?
  grep -v "^error: ignoring const execution_exception& while preparing to exit$" "$log"
  if [ "$rc" -ne 0 ] || ! grep -q "^NORVANE $mark SUITE PASSED" "$log"; then
    echo "Octave suite $name failed (exit status $rc)"
    status=1
  fi
done
exit $status
