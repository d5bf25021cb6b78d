#!/usr/bin/env bash
# Regenerates the API reference pages from the built Windows DLLs, run by the
# inspector under Wine: each width's page (docs/reference-pages.txt)
# from the first Windows edition of that width in editions.txt. Every edition
# of a width registers the same, so the test api_reference_page checks each
# page against every build of its width.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

declare -A pages=()
while read -r width page; do pages[$width]=$page; done < <(grep -v '^#' docs/reference-pages.txt)
while read -r name platform _ width preset _; do
  page=${pages[$width]:-}
  [[ -n $page ]] || continue
  unset "pages[$width]"
  build=build/$preset
  inspector=$build/$(korvat_inspector_file "$platform")
  dll=$build/$(korvat_library_file "$platform")
  for file in "$inspector" "$dll"; do
    if [[ ! -f $file ]]; then
      echo "make-reference: $file is missing (build the $preset preset first)" >&2
      exit 1
    fi
  done
  read -r -a runner <<<"$(korvat_runner "$preset")"
  "${runner[@]}" "$inspector" "$dll" --reference --output "$page"
  echo "wrote $page ($name)"
done < <(korvat_editions windows)
if [[ ${#pages[@]} -gt 0 ]]; then
  echo "make-reference: no Windows edition of width ${!pages[*]} in editions.txt" >&2
  exit 1
fi
