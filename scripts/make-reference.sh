#!/usr/bin/env bash
# Regenerates docs/api-reference.md from the built Windows DLL, run by the
# inspector under Wine (the mingw preset must be built). The test
# api_reference_page checks the page against every build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export WINEDEBUG=-all
build=${1:-build/mingw}
inspector=$build/tools/inspect/korvat-inspect.exe
dll=$build/korvat.dll
for file in "$inspector" "$dll"; do
  if [[ ! -f $file ]]; then
    echo "make-reference: $file is missing (build the mingw preset first)" >&2
    exit 1
  fi
done
wine "$inspector" "$dll" --reference --output docs/api-reference.md
echo "wrote docs/api-reference.md"
