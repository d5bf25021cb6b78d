#!/usr/bin/env bash
# Follows the package READMEs from a crash to a source line, as a user would,
# on the archives scripts/package.sh wrote:
#   - each system's package and symbols archive unpack over each other, in
#     both orders, with nothing to confirm and nothing replaced: the symbols
#     archive has the package's top folder, and any file both hold is the
#     same (tar writes it again without asking) or, in a zip, there is none
#     (unzip would ask);
#   - then every library has its debug file beside it, every edition of
#     editions.txt its library, and both checksum files verify;
#   - KorvatSetPlatformControl's address, from the library's own export table,
#     resolves to its function and a line of its body in the source, for the
#     first edition of each system;
#   - every command the README shows for its libraries prints what it shows;
#   - each archive holds the files scripts/package.sh's header lists, no
#     more and no fewer; each checksum file lists every other file of its
#     archive; the archives' own checksum file verifies.
#   scripts/crash-recipe-test.sh [--source <tree>] [dist folder (default dist)]
#   scripts/crash-recipe-test.sh --self-test [dist folder]
# --source names the source tree the line is looked up in (default this one).
# The self-test first shows that every check can fail: it breaks copies of
# the archives, one fault each (a file left out, a wrong checksum, a README
# whose command prints something else, ...), and each run must fail naming it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh
self_test=0
source_tree=.
if [[ ${1:-} == --self-test ]]; then
  self_test=1
  shift
elif [[ ${1:-} == --source ]]; then
  source_tree=${2:?--source needs a folder}
  shift 2
fi
dist=$(cd "${1:-dist}" && pwd)

failures=0
fail() {
  echo "crash-recipe: $*" >&2
  failures=$((failures + 1))
}

sums=("$dist"/korvat-*-SHA256SUMS)
[[ ${#sums[@]} -eq 1 && -f ${sums[0]} ]] || { echo "crash-recipe: not one korvat-<version>-SHA256SUMS in $dist" >&2; exit 1; }
version=${sums[0]##*/korvat-}
version=${version%-SHA256SUMS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the self-test: each fault in a copy of the archives, and a run on it ----

# write_sums: the checksum files of the archive unpacked here, written again
# as the package script writes them (every other file, sorted).
write_sums() {
  local name sums
  for name in SHA256SUMS SHA256SUMS-symbols; do
    [[ -f $name ]] || continue
    sums=$(find . -type f ! -name "$name" | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum)
    printf '%s\n' "$sums" >"$name"
  done
}

# edit <archive> <command...>: runs the command in the archive's top folder,
# unpacked, and packs it again.
edit() {
  local archive=$1 unpacked top
  shift
  unpacked=$(mktemp -d "$work/edit.XXXX")
  case $archive in
    *.zip) unzip -q "$archive" -d "$unpacked" && top=$unpacked ;;
    *) tar -xzf "$archive" -C "$unpacked" && top=$unpacked/$(ls "$unpacked") ;;
  esac
  (cd "$top" && "$@")
  rm -f "$archive"
  case $archive in
    *.zip) (cd "$unpacked" && zip -q -r "$archive" .) ;;
    *) tar -czf "$archive" -C "$unpacked" "$(ls "$unpacked")" ;;
  esac
  rm -rf "$unpacked"
}

# The edits of an unpacked archive, each followed by its checksum files
# written again unless they are what is spoilt.
remove() { rm "$1" && write_sums; }
add() { echo "not in the package" >"$1" && write_sums; }
replace() { cp "$2" "$1" && write_sums; }
unlist() { sed -i "/  ${1//./\\.}\$/d" SHA256SUMS; }
spoil() { sed -i '1s/^[0-9a-e]/f/;t;1s/^f/0/' "$1"; }
# The README's first addr2line shows a line its command does not print.
misquote() {
  awk 'shown { $0 = $0 " (not printed)"; shown = 0 } /^\$ addr2line/ && !done { shown = done = 1 } { print }' \
    README.md >"$work/README.md" && mv "$work/README.md" README.md && write_sums
}

# The faults, each in a copy of the archives (then the archives' checksum
# file is written again, unless the fault is in it).
drop_changelog() { edit "$1/korvat-$version-linux.tar.gz" remove CHANGELOG.md; }
drop_library() { edit "$1/korvat-$version-windows.zip" remove x64/korvat.dll; }
drop_debug() { edit "$1/korvat-$version-linux-symbols.tar.gz" remove aarch64/korvat.so.debug; }
extra_file() { edit "$1/korvat-$version-linux.tar.gz" add notes.txt; }
unlisted_file() { edit "$1/korvat-$version-linux.tar.gz" unlist README.md; }
wrong_checksum() { edit "$1/korvat-$version-windows.zip" spoil SHA256SUMS; }
shared_in_zips() { edit "$1/korvat-$version-windows-symbols.zip" add LICENSE; }
other_debug_file() { edit "$1/korvat-$version-windows-symbols.zip" replace x86/korvat.dll.debug x64/korvat.dll.debug; }
readme_shows_other() { edit "$1/korvat-$version-linux.tar.gz" misquote; }
wrong_archive_checksum() { spoil "$1/korvat-$version-SHA256SUMS"; }
# The libraries are of an older source: the function has since moved down
# past its old lines (the archives are untouched; the run reads this source).
moved_source_line() {
  mkdir -p "$1/source/platform"
  { for _ in $(seq 400); do echo "// a line added above"; done; cat platform/platform_common.cpp; } \
    >"$1/source/platform/platform_common.cpp"
}

crash_recipe_self_test() {
  local status=0 fault expected copy output archives
  archives=(windows.zip windows-symbols.zip linux.tar.gz linux-symbols.tar.gz)
  #   fault|what the run must say
  local cases=(
    "drop_changelog|korvat-$version-linux.tar.gz: CHANGELOG.md is missing"
    "drop_library|korvat-$version-windows.zip: x64/korvat.dll is missing"
    "drop_debug|korvat-$version-linux-symbols.tar.gz: aarch64/korvat.so.debug is missing"
    "extra_file|korvat-$version-linux.tar.gz: notes.txt is not one of its files"
    "unlisted_file|korvat-$version-linux.tar.gz: SHA256SUMS leaves out README.md"
    "wrong_checksum|windows (package-first): SHA256SUMS does not verify"
    "shared_in_zips|LICENSE is in the other archive too"
    "other_debug_file|, not KorvatSetPlatformControl at"
    "readme_shows_other|README.md: 'addr2line"
    "wrong_archive_checksum|korvat-$version-SHA256SUMS does not verify"
    "moved_source_line|is outside KorvatSetPlatformControl's body at platform/platform_common.cpp:"
  )
  # The yardstick: the archives as they are pass.
  if ! output=$("$0" "$dist" 2>&1); then
    echo "crash-recipe self-test: the archives in $dist fail as they are:" >&2
    echo "$output" | grep 'crash-recipe:' >&2
    return 1
  fi
  for entry in "${cases[@]}"; do
    fault=${entry%%|*} expected=${entry#*|}
    copy=$work/$fault
    mkdir -p "$copy"
    cp "$dist"/korvat-"$version"-* "$copy/"
    "$fault" "$copy" >/dev/null 2>&1 || { echo "crash-recipe self-test: $fault: the fault could not be made" >&2; status=1; continue; }
    if [[ $fault != wrong_archive_checksum ]]; then
      (cd "$copy" && sha256sum "${archives[@]/#/korvat-$version-}" >"korvat-$version-SHA256SUMS")
    fi
    local source_option=()
    [[ -d $copy/source ]] && source_option=(--source "$copy/source")
    if output=$("$0" "${source_option[@]}" "$copy" 2>&1); then
      echo "crash-recipe self-test: $fault: passed; it must fail" >&2
      status=1
    elif ! grep -qF -- "$expected" <<<"$output"; then
      echo "crash-recipe self-test: $fault: failed without \"$expected\":" >&2
      grep 'crash-recipe:' <<<"$output" >&2
      status=1
    else
      echo "crash-recipe self-test: $fault: caught ($(grep -F -m 1 -- "$expected" <<<"$output"))"
    fi
    rm -rf "$copy"
  done
  return $status
}

if [[ $self_test == 1 ]]; then
  crash_recipe_self_test
  exit
fi

# The function and its body's lines, from the source.
function_file=platform/platform_common.cpp
first=$(grep -n '^extern "C" KORVAT_EXPORT void KorvatSetPlatformControl(' "$source_tree/$function_file" | cut -d: -f1)
last=$(awk -v from="$first" 'NR > from && /^}/ { print NR; exit }' "$source_tree/$function_file")
[[ -n $first && -n $last ]] || { echo "crash-recipe: no KorvatSetPlatformControl in $function_file" >&2; exit 1; }

# entries <archive>: its files, one a line (folders left out)
entries() {
  case $1 in
    *.zip) zipinfo -1 "$1" | grep -v '/$' ;;
    *) tar -tzf "$1" | grep -v '/$' ;;
  esac
}

# unpack_over <archive> <folder>: the README's command, after checking that it
# asks nothing and replaces nothing there.
unpack_over() {
  local archive=$1 folder=$2 entry scratch
  scratch=$(mktemp -d "$work/scratch.XXXX")
  case $archive in
    *.zip) unzip -q "$archive" -d "$scratch" ;;
    *) tar -xzf "$archive" -C "$scratch" ;;
  esac
  while IFS= read -r entry; do
    [[ -e $folder/$entry ]] || continue
    if [[ $archive == *.zip ]]; then
      fail "${archive##*/}: $entry is in the other archive too: unzip asks before replacing it"
    elif ! cmp -s "$scratch/$entry" "$folder/$entry"; then
      fail "${archive##*/}: $entry replaces a different file of the other archive"
    fi
  done < <(entries "$archive")
  rm -rf "$scratch"
  case $archive in
    *.zip) unzip -q -o "$archive" -d "$folder" </dev/null ;;
    *) tar -xzf "$archive" -C "$folder" </dev/null ;;
  esac
}

# resolve <platform> <architecture> <library>: KorvatSetPlatformControl's
# address from the export table, resolved with the debug file beside it.
resolve() {
  local platform=$1 architecture=$2 library=$3 address prefix ordinal rva base output
  if [[ $platform == windows ]]; then
    prefix=i686-w64-mingw32-
    [[ $architecture == x86-64 ]] && prefix=x86_64-w64-mingw32-
    output=$("${prefix}objdump" -p "$library")
    ordinal=$(sed -n 's/^\s*\[ *\([0-9]*\)\] KorvatSetPlatformControl$/\1/p' <<<"$output")
    rva=$(sed -n "s/^\s*\[ *$ordinal\] +base\[ *[0-9]*\] *\([0-9a-f]*\) Export RVA$/\1/p" <<<"$output")
    base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$output")
    [[ -n $rva && -n $base ]] || { fail "$library: no export KorvatSetPlatformControl"; return; }
    address=$(printf '0x%x' $((0x$base + 0x$rva)))
  else
    prefix=""
    address=0x$(nm -D --defined-only "$library" | awk '$3 == "KorvatSetPlatformControl" { print $1 }')
    [[ $address != 0x ]] || { fail "$library: no export KorvatSetPlatformControl"; return; }
  fi
  output=$("${prefix}addr2line" -f -i -e "$library" "$address")
  local function line
  function=$(sed -n 1p <<<"$output")
  line=$(sed -n 2p <<<"$output")
  if [[ $function != KorvatSetPlatformControl || ! $line =~ (^|/)$function_file:([0-9]+)$ ]]; then
    fail "$library: $address resolves to '${output//$'\n'/ }', not KorvatSetPlatformControl at $function_file:$first-$last"
  elif ((BASH_REMATCH[2] < first || BASH_REMATCH[2] > last)); then
    # The right function at a line it no longer has: built from another source.
    fail "$library: $address resolves to line ${BASH_REMATCH[2]}, which is outside KorvatSetPlatformControl's body at $function_file:$first-$last"
  else
    echo "resolved: $library $address -> $function $line"
  fi
}

# replay <README>: every "$ command" of its console blocks, but for those
# with a placeholder (<pid>), prints what the README shows under it.
replay() {
  local readme=$1 folder line command="" expected="" in_block=0 commands=0
  folder=$(dirname "$readme")
  check() {
    [[ -n $command && $command != *"<"* ]] || return 0
    commands=$((commands + 1))
    local got
    got=$(cd "$folder" && bash -c "$command" 2>&1) || true
    [[ $got == "${expected%$'\n'}" ]] || fail "${readme#"$work"/}: '$command' prints '$got', the README shows '${expected%$'\n'}'"
  }
  while IFS= read -r line; do
    if [[ $line == '```console' ]]; then
      in_block=1
    elif [[ $line == '```' && $in_block == 1 ]]; then
      check
      in_block=0 command="" expected=""
    elif [[ $in_block == 1 && $line == '$ '* ]]; then
      check
      command=${line#\$ } expected=""
    elif [[ $in_block == 1 && -n $command ]]; then
      expected+=$line$'\n'
    fi
  done <"$readme"
  [[ $commands -gt 0 ]] || fail "${readme#"$work"/}: no command to follow"
  echo "replayed: $commands commands of ${readme#"$work"/}"
}

# expected_entries <platform> <package|symbols>: the files of the archive,
# below its top folder, sorted.
expected_entries() {
  local platform=$1 kind=$2 file
  file=$(korvat_library_file "$platform")
  {
    if [[ $kind == package ]]; then
      printf '%s\n' README.md CHANGELOG.md LICENSE THIRD-PARTY-NOTICES.md SHA256SUMS
      awk '!/^[ \t]*(#|$)/ { n = split($2, path, "/"); print path[n] }' docs/reference-pages.txt
      korvat_editions "$platform" | awk -v file="$file" '{ print $6 "/" file }'
    else
      echo SHA256SUMS-symbols
      # Tar writes a file both archives hold without asking; unzip would ask.
      [[ $platform == linux ]] && printf '%s\n' LICENSE THIRD-PARTY-NOTICES.md
      korvat_editions "$platform" | awk -v file="$file" '{ print $6 "/" file ".debug" }'
    fi
  } | LC_ALL=C sort
}

# member <archive> <entry>: the entry's bytes
member() {
  case $1 in
    *.zip) unzip -p "$1" "$2" ;;
    *) tar -xzOf "$1" "$2" ;;
  esac
}

# check_contents <archive> <platform> <package|symbols> <top> <checksum file>:
# the archive holds what it should, and its checksum file names every other
# file of it (sha256sum -c checks only the files named).
check_contents() {
  local archive=$1 platform=$2 kind=$3 top=$4 checksums=$5 name=${1##*/} held listed entry
  held=$(entries "$archive" | sed "s|^$top||" | LC_ALL=C sort)
  while IFS= read -r entry; do
    [[ -n $entry ]] && fail "$name: $entry is missing"
  done < <(LC_ALL=C comm -23 <(expected_entries "$platform" "$kind") - <<<"$held")
  while IFS= read -r entry; do
    [[ -n $entry ]] && fail "$name: $entry is not one of its files"
  done < <(LC_ALL=C comm -13 <(expected_entries "$platform" "$kind") - <<<"$held")
  grep -qxF "$checksums" <<<"$held" || return 0
  listed=$(member "$archive" "$top$checksums" | sed -E 's/^[0-9a-f]{64} [ *]//' | LC_ALL=C sort)
  while IFS= read -r entry; do
    [[ -n $entry ]] && fail "$name: $checksums leaves out $entry"
  done < <(grep -vxF "$checksums" <<<"$held" | LC_ALL=C comm -23 - <(printf '%s\n' "$listed"))
  while IFS= read -r entry; do
    [[ -n $entry ]] && fail "$name: $checksums lists $entry, which the archive does not hold"
  done < <(grep -vxF "$checksums" <<<"$held" | LC_ALL=C comm -13 - <(printf '%s\n' "$listed"))
}

# The archives' own checksum file: the four archives, each as it is.
listed=$(sed -E 's/^[0-9a-f]{64} [ *]//' "${sums[0]}" | LC_ALL=C sort)
expected=$(printf "korvat-$version-%s\n" windows.zip windows-symbols.zip linux.tar.gz linux-symbols.tar.gz | LC_ALL=C sort)
[[ $listed == "$expected" ]] || fail "${sums[0]##*/} lists '${listed//$'\n'/ }', not the four archives"
(cd "$dist" && sha256sum --quiet -c "${sums[0]##*/}") || fail "${sums[0]##*/} does not verify"

for platform in windows linux; do
  case $platform in
    windows) package=$dist/korvat-$version-windows.zip symbols=$dist/korvat-$version-windows-symbols.zip file=korvat.dll top="" ;;
    linux) package=$dist/korvat-$version-linux.tar.gz symbols=$dist/korvat-$version-linux-symbols.tar.gz file=korvat.so top=korvat-$version-linux/ ;;
  esac
  for archive in "$package" "$symbols"; do
    [[ -f $archive ]] || { fail "${archive##*/} is missing"; continue 2; }
    if [[ -n $top ]] && entries "$archive" | grep -qv "^$top"; then
      fail "${archive##*/} has files outside $top"
    fi
  done
  check_contents "$package" "$platform" package "$top" SHA256SUMS
  check_contents "$symbols" "$platform" symbols "$top" SHA256SUMS-symbols
  for order in package-first symbols-first; do
    target=$work/$platform-$order
    mkdir -p "$target"
    if [[ $order == package-first ]]; then
      unpack_over "$package" "$target" && unpack_over "$symbols" "$target"
    else
      unpack_over "$symbols" "$target" && unpack_over "$package" "$target"
    fi
    unpacked=$target${top:+/${top%/}}
    while read -r _ _ _ _ _ folder; do
      [[ -f $unpacked/$folder/$file ]] || fail "$platform ($order): $folder/$file is missing"
    done < <(korvat_editions "$platform")
    while IFS= read -r library; do
      [[ -f $library.debug ]] || fail "$platform ($order): ${library#"$unpacked"/} has no $file.debug beside it"
    done < <(find "$unpacked" -name "$file")
    while IFS= read -r debug; do
      [[ -f ${debug%.debug} ]] || fail "$platform ($order): ${debug#"$unpacked"/} has no library beside it"
    done < <(find "$unpacked" -name "$file.debug")
    for checksums in SHA256SUMS SHA256SUMS-symbols; do
      (cd "$unpacked" && sha256sum --quiet -c "$checksums") || fail "$platform ($order): $checksums does not verify"
    done
  done
  unpacked=$work/$platform-package-first${top:+/${top%/}}
  read -r _ _ architecture _ _ folder < <(korvat_editions "$platform")
  resolve "$platform" "$architecture" "$unpacked/$folder/$file"
  replay "$unpacked/README.md"
done

if [[ $failures -gt 0 ]]; then
  echo "crash-recipe: $failures failures" >&2
  exit 1
fi
echo "crash-recipe: both systems' archives unpack over each other and resolve to the source"
