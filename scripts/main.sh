#!/usr/bin/env bash
# The main job: install what is needed, build everything, then inspect the
# built DLL under Wine. Arguments are passed to the inspector.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export WINEDEBUG=-all

scripts/install-deps.sh
scripts/build.sh linux64 linux32 mingw

inspector=build/mingw/tools/inspect/korvat-inspect.exe
dll=build/mingw/korvat.dll
if [[ ! -f $inspector ]]; then
  echo "main: the inspector was not built ($inspector is missing)" >&2
  exit 1
fi
if [[ ! -f $dll ]]; then
  echo "main: $dll is missing" >&2
  exit 1
fi
# A first run creates the Wine prefix; Mono and Gecko are not needed.
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 </dev/null || true
exec wine "$inspector" "$dll" "$@"
