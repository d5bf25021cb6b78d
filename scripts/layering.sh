#!/usr/bin/env bash
# The product's folders are layers, each using only those below it, as
# layers.txt lists them (platform first, plugin last). One library compiles them all, so the compiler lets any file include any
# other; this check does not. Every #include "..." and #include <...> of a
# product file that names a file of this tree must lie in the includer's own
# layer or one below it, and never in simhost/, tools/, tests/, bench/ or
# fuzz/, which are beside the product (layers.txt too).
#   scripts/layering.sh [ROOT]      check the tree at ROOT (default: this one)
#   scripts/layering.sh --self-test show that the check fails on a fixture
#                                   tree with an upward and a beside include
# Prints each offending include and exits 1 if there is any.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/editions.sh"
mapfile -t LAYERS < <(korvat_layers)
mapfile -t BESIDE < <(korvat_beside)

rank_of() {
  local i
  for i in "${!LAYERS[@]}"; do
    [[ ${LAYERS[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

# The include's path from the root: as written from the root, or else next to
# the includer; "" when it names no file of the tree (a system header).
resolve() {
  local root=$1 includer_dir=$2 path=$3 candidate
  for candidate in "$path" "$includer_dir/$path"; do
    if [[ -f $root/$candidate ]]; then
      realpath -m --relative-to="$root" "$root/$candidate"
      return
    fi
  done
  # A path into a beside folder is wrong even when the file is not there.
  if [[ " ${BESIDE[*]} " == *" ${path%%/*} "* ]]; then echo "$path"; fi
}

check() {
  local root=$1 status=0 checked=0 file layer rank line number included target target_rank
  while IFS= read -r -d '' file; do
    layer=${file%%/*}
    rank=$(rank_of "$layer")
    checked=$((checked + 1))
    number=0
    while IFS= read -r line; do
      number=$((number + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
      included=$(resolve "$root" "$(dirname "$file")" "${BASH_REMATCH[1]}")
      [[ -n $included ]] || continue
      target=${included%%/*}
      if [[ " ${BESIDE[*]} " == *" $target "* ]]; then
        echo "layering: $file:$number includes $included: $target/ is beside the product, not part of it"
        status=1
        continue
      fi
      target_rank=$(rank_of "$target")
      if ((target_rank < 0)); then
        echo "layering: $file:$number includes $included, which is in no layer"
        status=1
      elif ((target_rank > rank)); then
        echo "layering: $file:$number includes $included: $target/ is above $layer/"
        status=1
      fi
    done <"$root/$file"
  done < <(cd "$root" && find "${LAYERS[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null | sort -z)
  if ((checked == 0)); then
    echo "layering: no product files under $root"
    return 1
  fi
  ((status == 0)) && echo "layering: $checked files, every include at its own layer or below"
  return $status
}

self_test() {
  local fixture status=0
  fixture=$(mktemp -d)
  trap 'rm -rf "$fixture"' RETURN
  mkdir -p "$fixture"/{platform,host,runtime,api,simhost}
  echo '#pragma once' >"$fixture/platform/platform.h"
  echo '#pragma once' >"$fixture/api/members.h"
  echo '#pragma once' >"$fixture/simhost/host.h"
  printf '#include <cstdint>\n#include "platform/platform.h"\n#include "host.h"\n' >"$fixture/host/host.h"
  printf '#include "host/host.h"\n' >"$fixture/host/same_layer.cpp"
  if ! check "$fixture" >/dev/null; then
    echo "layering self-test: a tree of downward includes was refused"
    status=1
  fi
  printf '#include "api/members.h"\n' >"$fixture/runtime/upward.cpp"
  if check "$fixture" >"$fixture/out" || ! grep -q 'runtime/upward.cpp:1 includes api/members.h' "$fixture/out"; then
    echo "layering self-test: an upward include passed"
    status=1
  fi
  rm "$fixture/runtime/upward.cpp"
  printf '\n#include "simhost/host.h"\n' >"$fixture/platform/beside.cpp"
  if check "$fixture" >"$fixture/out" || ! grep -q 'platform/beside.cpp:2 includes simhost/host.h' "$fixture/out"; then
    echo "layering self-test: an include of simhost/ passed"
    status=1
  fi
  ((status == 0)) && echo "layering self-test: passed"
  return $status
}

if [[ ${1:-} == --self-test ]]; then
  self_test
else
  check "${1:-$KORVAT_ROOT}"
fi
