#!/usr/bin/env bash
# The code follows the project's .clang-format.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh build
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
