#!/usr/bin/env bash
# Every tracked .m file is in the subset both MATLAB and GNU Octave read; the
# checker itself is shown to catch each rule's offence first.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh mcode
tests/mcode/check_test.sh
git ls-files -z -- '*.m' | xargs -0 python3 scripts/mcode_check.py
echo "07-mcode: $(git ls-files -- '*.m' | wc -l) .m files in the common subset"
