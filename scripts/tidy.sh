#!/usr/bin/env bash
# Static analysis of the product code with clang-tidy-14 and .clang-tidy.
#   scripts/tidy.sh            every .cpp of the product's layers (layers.txt)
#   scripts/tidy.sh FILE...    only these
# The compile database is that of the configure-only preset tidy (build/tidy,
# clang-14, so that every flag in it is one clang-tidy understands); no build
# is needed. run-clang-tidy-14 runs the files of that database TIDY_JOBS at a
# time (default: the cores, at most 8). The Windows files (*_windows.cpp),
# which the database lacks, are analysed for the x64 Windows target with the
# MinGW-w64 C++ headers. Findings in the layers' headers count too. Prints
# every finding and exits 1 if there is any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

TIDY=${CLANG_TIDY:-clang-tidy-14}
RUN_TIDY=${RUN_CLANG_TIDY:-run-clang-tidy-14}
BUILD=build/tidy
jobs=${TIDY_JOBS:-$(nproc)}
((jobs > 8)) && jobs=8
mapfile -t layers < <(korvat_layers)
header_filter="/($(IFS='|'; echo "${layers[*]}"))/[^/]+\\.h\$"

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- "${layers[@]/%//*.cpp}")
fi

# Configured every time (a second configure takes a moment), so that the
# database always has every source file.
korvat_configure_preset tidy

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
if [[ ${#analysed[@]} -gt 0 ]]; then
  # Its arguments are patterns: each file's path, whole and literal.
  patterns=()
  for file in "${analysed[@]}"; do patterns+=("^$(sed 's/[].[^$*+?(){}|\\]/\\&/g' <<<"$PWD/$file")\$"); done
  "$RUN_TIDY" -clang-tidy-binary "$(command -v "$TIDY")" -p "$BUILD" -j "$jobs" -quiet \
    -header-filter "$header_filter" "${patterns[@]}" >"$out/database.log" 2>&1 || status=1
fi
if [[ ${#windows[@]} -gt 0 ]]; then
  read -r -a flags <<<"$(windows_flags | tr '\n' ' ')"
  for file in "${windows[@]}"; do
    "$TIDY" --quiet --header-filter="$header_filter" "$file" -- "${flags[@]}" \
      >"$out/$(echo "$file" | tr / _).log" 2>&1 || status=1
    analysed+=("$file")
  done
fi
# run-clang-tidy-14 asks for colours: the logs are read without them.
sed -i 's/\x1b\[[0-9;]*m//g' "$out"/*.log
# A finding in a header shows once for every file that includes it: the
# count and the closing list are of distinct findings.
findings=$(cat "$out"/*.log | grep -E '^[^ ].*: (warning|error):' | sort -u || true)
if [[ $status -ne 0 || -n $findings ]]; then
  cat "$out"/*.log | grep -vE -e '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' \
    -e '^(Enabled checks:|Running clang-tidy for )' -e "^$(command -v "$TIDY") " || true
  echo "tidy: distinct findings:"
  echo "$findings"
  echo "tidy: $(grep -c . <<<"$findings") findings in ${#analysed[@]} files"
  exit 1
fi
echo "tidy: ${#analysed[@]} files, no findings"
