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
#   - every command the README shows for its libraries prints what it shows.
#   scripts/crash-recipe-test.sh [dist folder (default dist)]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh
dist=$(cd "${1:-dist}" && pwd)
source_root=$(pwd)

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

# The function and its body's lines, from the source.
function_file=platform/platform_common.cpp
first=$(grep -n '^extern "C" KORVAT_EXPORT void KorvatSetPlatformControl(' "$function_file" | cut -d: -f1)
last=$(awk -v from="$first" 'NR > from && /^}/ { print NR; exit }' "$function_file")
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
  if [[ $function != KorvatSetPlatformControl || ! $line =~ (^|/)$function_file:([0-9]+)$ ]] ||
    ((BASH_REMATCH[2] < first || BASH_REMATCH[2] > last)); then
    fail "$library: $address resolves to '${output//$'\n'/ }', not KorvatSetPlatformControl at $function_file:$first-$last"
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
