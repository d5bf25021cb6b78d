#!/usr/bin/env bash
# The main job: install what is needed, build everything, then inspect one
# Windows and one Linux edition of each width (the first of each in
# editions.txt that runs here: Windows under Wine, Linux natively), 32-bit
# first. Arguments are passed to the inspector (every run).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

scripts/install-deps.sh
scripts/build.sh

status=0
for width in 32 64; do
  for platform in windows linux; do
    chosen=""
    while read -r name _ architecture listed_width preset _; do
      [[ $listed_width == "$width" ]] || continue
      if runner=$(korvat_runner "$platform" "$architecture"); then
        chosen="$name $preset"
        break
      fi
    done < <(korvat_editions "$platform")
    if [[ -z $chosen ]]; then
      echo "main: no $width-bit $platform edition runs here" >&2
      exit 1
    fi
    read -r name preset <<<"$chosen"
    suffix=""
    library=build/$preset/korvat.so
    if [[ $platform == windows ]]; then
      suffix=.exe
      library=build/$preset/korvat.dll
    fi
    inspector=build/$preset/tools/inspect/korvat-inspect$suffix
    for file in "$inspector" "$library"; do
      if [[ ! -f $file ]]; then
        echo "main: $file is missing" >&2
        exit 1
      fi
    done
    echo "==== $width-bit $platform edition ($name): $library"
    # Wine runs in the build tree's own prefix, made on first use.
    $runner "$inspector" "$library" "$@" || status=$?
  done
done
exit $status
