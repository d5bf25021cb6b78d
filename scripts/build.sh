#!/usr/bin/env bash
# Configures and builds the given CMake presets (default: the test builds,
# linux64 and linux32, then every edition's preset from editions.txt). A
# preset that makes an edition must name that edition (KORVAT_EDITION).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

korvat_check_presets
presets=("$@")
if [[ ${#presets[@]} -eq 0 ]]; then
  mapfile -t presets < <(korvat_all_presets)
fi

declare -A edition_of=()
while read -r name _ _ _ preset _; do edition_of[$preset]=$name; done < <(korvat_editions)

for preset in "${presets[@]}"; do
  echo "== build $preset"
  korvat_configure_preset "$preset"
  if [[ -n ${edition_of[$preset]:-} ]]; then
    built=$(sed -n 's/^KORVAT_EDITION:STRING=//p' "build/$preset/CMakeCache.txt")
    if [[ $built != "${edition_of[$preset]}" ]]; then
      echo "build: preset $preset makes edition '$built'; editions.txt lists it for ${edition_of[$preset]}" >&2
      exit 1
    fi
  fi
  cmake --build --preset "$preset"
done
