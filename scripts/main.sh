#!/usr/bin/env bash
# The main job: install what is needed, build everything, then inspect both
# built DLLs under Wine, the 32-bit edition first. Arguments are passed to the
# inspector (both runs).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
scripts/build.sh linux64 linux32 mingw mingw64

status=0
for preset in mingw mingw64; do
  inspector=build/$preset/tools/inspect/korvat-inspect.exe
  dll=build/$preset/korvat.dll
  for file in "$inspector" "$dll"; do
    if [[ ! -f $file ]]; then
      echo "main: $file is missing" >&2
      exit 1
    fi
  done
  edition="32-bit (x86)"
  [[ $preset == mingw64 ]] && edition="64-bit (x64)"
  echo "==== $edition edition: $dll"
  # The wrapper runs Wine in the build tree's own prefix, made on first use.
  scripts/wine-run.sh "$inspector" "$dll" "$@" || status=$?
done
exit $status
