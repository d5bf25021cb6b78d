#!/usr/bin/env bash
# Formats the project's C++ sources (every folder of layers.txt) with
# clang-format-14 and .clang-format.
#   scripts/format.sh          rewrite every file in place
#   scripts/format.sh --check  change nothing; list the files that differ from
#                              their formatted form and exit 1 if there are any
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

FORMAT=${CLANG_FORMAT:-clang-format-14}
. scripts/editions.sh
mapfile -t FOLDERS < <(korvat_layers; korvat_beside)

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  "${FOLDERS[@]/%//*.cpp}" "${FOLDERS[@]/%//*.h}")

if [[ ${1:-} == --check ]]; then
  status=0
  for file in "${files[@]}"; do
    [[ -f $file ]] || continue
    if ! "$FORMAT" --dry-run -Werror "$file" >/dev/null 2>&1; then
      echo "format: $file differs from its formatted form (run scripts/format.sh)"
      status=1
    fi
  done
  [[ $status -eq 0 ]] && echo "format: ${#files[@]} files formatted"
  exit $status
fi
"$FORMAT" -i "${files[@]}"
