#!/usr/bin/env bash
# The published scenario schema is valid, every scenario file of the sources
# passes it, and it refuses what the loader refuses in the shared table.
set -euo pipefail
cd "$NORVANE_ROOT"
scripts/deps.sh schema
# Debian's interpreter, which reads Debian's validator whatever python3 is
# first on the path.
/usr/bin/python3 scripts/schema_check.py .
