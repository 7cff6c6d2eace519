#!/usr/bin/env bash
# Checks that an archive holds exactly the files its committed list names,
# and prints the difference when it does not.
# Usage: packaging/check-contents.sh ARCHIVE LIST [VERSION]
#
# A list names one file per line, relative to the archive's root; blank lines
# and lines starting with '#' are skipped. '@OTHER PREFIX' takes the lines of
# the list OTHER (beside this one) with PREFIX put before each, so files that
# several archives share are listed once. 'DIR/**' stands for any files, at
# least one, beneath DIR. '@VERSION@' is replaced by VERSION.
set -euo pipefail
archive="${1:?usage: check-contents.sh ARCHIVE LIST [VERSION]}"
list="${2:?usage: check-contents.sh ARCHIVE LIST [VERSION]}"
version="${3:-}"

expand() { # LIST PREFIX
  local file="$1" prefix="$2" line
  [ -f "$file" ] || { echo "check-contents.sh: no list $file" >&2; exit 2; }
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      "" | "#"*) ;;
      "@"*)
        read -r other more <<<"${line#@}"
        expand "$(dirname "$file")/$other" "$prefix${more:-}"
        ;;
      *)
        line="$prefix$line"
        echo "${line//@VERSION@/$version}"
        ;;
    esac
  done <"$file"
}

listed=$(expand "$list" "" | LC_ALL=C sort -u)
# Files only: directory entries end in '/'.
held=$(cmake -E tar tf "$archive" | grep -v '/$' | LC_ALL=C sort -u)

# Each DIR/** takes the files beneath DIR out of the comparison.
compared="$held"
missing_dirs=()
while IFS= read -r pattern; do
  [ -n "$pattern" ] || continue
  dir="${pattern%\*\*}"
  if awk -v d="$dir" 'index($0, d) == 1 { found = 1 } END { exit !found }' <<<"$compared"; then
    compared=$(awk -v d="$dir" 'index($0, d) != 1' <<<"$compared")
  else
    missing_dirs+=("$pattern")
  fi
done < <(grep '/\*\*$' <<<"$listed" || true)
expected=$(grep -v '/\*\*$' <<<"$listed" || true)

if [ "$expected" = "$compared" ] && ((${#missing_dirs[@]} == 0)); then
  echo "$(basename "$archive"): $(wc -l <<<"$held") files, as $list lists them"
  exit 0
fi
echo "$(basename "$archive") does not hold what $list lists."
echo "'-': listed, not in the archive; '+': in the archive, not listed."
diff -u --label "listed in $list" --label "held by $(basename "$archive")" \
  <(echo "$expected") <(echo "$compared") | tail -n +3 | grep '^[-+]' || true
for pattern in ${missing_dirs[@]+"${missing_dirs[@]}"}; do
  echo "-$pattern   (nothing beneath it)"
done
echo "If the change is meant, update the list: files of toolbox/ go in packaging/contents/toolbox.txt."
exit 1
