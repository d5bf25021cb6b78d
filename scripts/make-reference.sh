#!/usr/bin/env bash
# Regenerates the API reference pages from the built Windows DLLs, run by the
# inspector under Wine: docs/api-reference.md from the 32-bit Windows edition,
# docs/api-reference-64.md from the 64-bit one (their presets from
# editions.txt). Every edition of a width registers the same, so the test
# api_reference_page checks each page against every build of its width.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

declare -A pages=([32]=docs/api-reference.md [64]=docs/api-reference-64.md)
while read -r name _ _ width preset _; do
  page=${pages[$width]:-}
  [[ -n $page ]] || continue
  unset "pages[$width]"
  build=build/$preset
  inspector=$build/tools/inspect/korvat-inspect.exe
  dll=$build/korvat.dll
  for file in "$inspector" "$dll"; do
    if [[ ! -f $file ]]; then
      echo "make-reference: $file is missing (build the $preset preset first)" >&2
      exit 1
    fi
  done
  scripts/wine-run.sh "$inspector" "$dll" --reference --output "$page"
  echo "wrote $page ($name)"
done < <(korvat_editions windows)
if [[ ${#pages[@]} -gt 0 ]]; then
  echo "make-reference: no Windows edition of width ${!pages[*]} in editions.txt" >&2
  exit 1
fi
