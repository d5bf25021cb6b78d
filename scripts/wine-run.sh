#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, never in a
# user's ~/.wine. The prefix is 64-bit, so it runs both editions; it is made
# once, by whichever run comes first (the others wait on its lock).
#   scripts/wine-run.sh program.exe [args...]
# KORVAT_WINEPREFIX names another prefix. A failed program's exit status is
# written to standard error.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${KORVAT_WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}

if [[ ! -f $WINEPREFIX/.korvat-ready ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/.korvat-ready ]]; then
    # A prefix first made by 32-bit Wine cannot run 64-bit programs: boot it
    # with the 64-bit loader. Mono and Gecko are not needed.
    WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -w || true
    touch "$WINEPREFIX/.korvat-ready"
  fi
  flock -u 9
  exec 9>&-
fi

# A program that ends without saying why (an abort, a stack overflow) is
# named with its exit status, which scripts/failed-tests.sh reports.
status=0
wine "$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "wine-run: $(basename "$1") ended with exit status $status" >&2
fi
exit $status
