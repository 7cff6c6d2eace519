#!/usr/bin/env bash
# Writes the descriptor fuzzer's seed corpus (fuzz/corpus-descriptors/) with
# descriptor_seeds.cpp, which builds the seeds from the tests' descriptor
# builders. Usage: fuzz/make_descriptor_corpus.sh [directory]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="${1:-$here/corpus-descriptors}"
mkdir -p "$out"
tool=$(mktemp)
trap 'rm -f "$tool"' EXIT
"${CXX:-c++}" -std=c++17 -Wall -Wextra -Werror -I"$here/.." "$here/descriptor_seeds.cpp" -o "$tool"
"$tool" "$out"
