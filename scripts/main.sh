#!/usr/bin/env bash
# The main job: install what is needed, build everything, then inspect every
# edition of editions.txt, in its order, each run as its tests run (Windows
# under Wine, ARM under qemu-user, the others natively). Arguments are passed
# to the inspector (every run).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

scripts/install-deps.sh
scripts/build.sh

status=0
while read -r name platform _ width preset _; do
  library=build/$preset/$(korvat_library_file "$platform")
  inspector=build/$preset/$(korvat_inspector_file "$platform")
  for file in "$inspector" "$library"; do
    if [[ ! -f $file ]]; then
      echo "main: $file is missing" >&2
      exit 1
    fi
  done
  read -r -a runner <<<"$(korvat_runner "$preset")"
  echo "==== $name ($width-bit $platform edition): $library"
  # Wine runs in the build tree's own prefix, made on first use.
  "${runner[@]}" "$inspector" "$library" "$@" </dev/null || status=$?
done < <(korvat_editions)
exit $status
