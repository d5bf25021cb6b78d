#!/usr/bin/env bash
# Regenerates the API reference pages from the built Windows DLLs, run by the
# inspector under Wine: docs/api-reference.md from the 32-bit edition (preset
# mingw), docs/api-reference-64.md from the 64-bit edition (preset mingw64).
# The test api_reference_page checks each page against the builds of its width.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

declare -A pages=([mingw]=docs/api-reference.md [mingw64]=docs/api-reference-64.md)
for preset in mingw mingw64; do
  build=build/$preset
  inspector=$build/tools/inspect/korvat-inspect.exe
  dll=$build/korvat.dll
  for file in "$inspector" "$dll"; do
    if [[ ! -f $file ]]; then
      echo "make-reference: $file is missing (build the $preset preset first)" >&2
      exit 1
    fi
  done
  scripts/wine-run.sh "$inspector" "$dll" --reference --output "${pages[$preset]}"
  echo "wrote ${pages[$preset]}"
done
