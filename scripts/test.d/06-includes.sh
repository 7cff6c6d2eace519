#!/usr/bin/env bash
# The include rules between folders hold, and their check refuses a planted
# breach of each.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/check-includes.sh
tests/includes/planted_test.sh
