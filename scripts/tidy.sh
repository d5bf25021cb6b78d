#!/usr/bin/env bash
# Static analysis of the product code with clang-tidy-14 and .clang-tidy.
#   scripts/tidy.sh            every .cpp of the product folders
#   scripts/tidy.sh FILE...    only these
# The compile database is that of a configure-only tree, build/tidy, made
# with clang-14 so that every flag in it is one clang-tidy understands; no
# build is needed. The Windows files (*_windows.cpp), which that database
# lacks, are analysed for the x64 Windows target with the MinGW-w64 C++
# headers. Runs TIDY_JOBS files at a time (default: the cores, at most 8),
# prints every finding and exits 1 if there is any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

TIDY=${CLANG_TIDY:-clang-tidy-14}
FOLDERS=(platform host runtime definitions api plugin)
BUILD=build/tidy
jobs=${TIDY_JOBS:-$(nproc)}
((jobs > 8)) && jobs=8

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- "${FOLDERS[@]/%//*.cpp}")
fi

# Configured every time (a second configure takes a moment), so that the
# database always has every source file.
mkdir -p build
if ! cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DKORVAT_TESTS=OFF -DKORVAT_TOOLS=OFF >"$BUILD.log" 2>&1; then
  echo "tidy: configuring $BUILD failed:"
  tail -n 30 "$BUILD.log"
  exit 1
fi

# clang's own intrinsics headers stand in for GCC's: only the C++ library
# and the MinGW-w64 system headers are taken from the cross compiler.
windows_flags() {
  local dir
  echo --target=x86_64-w64-mingw32 -nostdinc++ -std=c++20 -I. -Wall -Wextra
  x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ //p' |
    grep -v -e '/include-fixed$' -e '/gcc/x86_64-w64-mingw32/[^/]*/include$' |
    while IFS= read -r dir; do echo -isystem "$(realpath "$dir")"; done
}

analysed=()
windows=()
for file in "${files[@]}"; do
  if grep -qF "\"$PWD/$file\"" "$BUILD/compile_commands.json"; then
    analysed+=("$file")
  elif [[ $file == *_windows.cpp ]]; then
    windows+=("$file")
  else
    echo "tidy: $file is in no compile database; not analysed"
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
printf '%s\0' "${analysed[@]}" |
  xargs -0 -P "$jobs" -I{} sh -c '"$1" -p "$2" --quiet "$3" >"$4/$(echo "$3" | tr / _).log" 2>&1' \
    sh "$TIDY" "$BUILD" {} "$out" || status=1
if [[ ${#windows[@]} -gt 0 ]]; then
  read -r -a flags <<<"$(windows_flags | tr '\n' ' ')"
  for file in "${windows[@]}"; do
    "$TIDY" --quiet "$file" -- "${flags[@]}" >"$out/$(echo "$file" | tr / _).log" 2>&1 || status=1
    analysed+=("$file")
  done
fi
# A finding in a header shows once for every file that includes it: the
# count and the closing list are of distinct findings.
findings=$(cat "$out"/*.log | grep -E '^[^ ].*: (warning|error):' | sort -u || true)
if [[ $status -ne 0 || -n $findings ]]; then
  cat "$out"/*.log | grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
  echo "tidy: distinct findings:"
  echo "$findings"
  echo "tidy: $(grep -c . <<<"$findings") findings in ${#analysed[@]} files"
  exit 1
fi
echo "tidy: ${#analysed[@]} files, no findings"
