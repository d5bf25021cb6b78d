#!/usr/bin/env bash
# Builds every edition of editions.txt in Release and writes the release package:
#   dist/korvat-<version>-windows.zip           the DLLs, reference pages, README, changelog, LICENSE,
#                                               THIRD-PARTY-NOTICES.md, SHA256SUMS
#   dist/korvat-<version>-windows-symbols.zip   the debug files of the DLLs, SHA256SUMS-symbols
#   dist/korvat-<version>-linux.tar.gz          the shared libraries, reference pages, README, changelog,
#                                               LICENSE, THIRD-PARTY-NOTICES.md, SHA256SUMS
#   dist/korvat-<version>-linux-symbols.tar.gz  the debug files of the shared libraries, LICENSE,
#                                               THIRD-PARTY-NOTICES.md, SHA256SUMS-symbols
#   dist/korvat-<version>-SHA256SUMS            checksums of the four archives
# Each edition's file lies in its package folder (editions.txt). A symbols
# archive unpacks over its package with nothing to confirm and nothing
# replaced: the same top folder (the tar archives' korvat-<version>-linux/;
# the zips have none), a checksum file of its own name, and no other file
# the package has (the Linux one repeats LICENSE and the notices byte for
# byte, which tar writes without asking; unzip would ask, so the Windows one
# leaves them out). The user READMEs are packaging/README-<platform>.md.in,
# filled in here. The last line printed is the path of the first archive.
#
# Two runs on the same commit, from clones at any paths, write the same bytes:
# times in the archives are the commit's (SOURCE_DATE_EPOCH, unless set
# already), entries are sorted and their permissions fixed.
#   KORVAT_JOBS   parallel build jobs (default 2)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/editions.sh

fail() {
  echo "package: $*" >&2
  exit 1
}

# Everything the package holds from the tree; a missing page or license is an
# error, never an empty placeholder.
# Each width's reference page as docs/reference-pages.txt names it.
mapfile -t pages < <(awk '!/^[ \t]*(#|$)/ { print $2 }' docs/reference-pages.txt)
[[ ${#pages[@]} -gt 0 ]] || fail "docs/reference-pages.txt names no page"
documents=("${pages[@]}" CHANGELOG.md LICENSE)
for file in "${documents[@]}"; do
  [[ -f $file ]] || fail "$file is missing"
done

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH"
if [[ -n $(git status --porcelain --untracked-files=no 2>/dev/null) ]]; then
  echo "package: note: the tree has uncommitted changes; the package is of the tree, not of the commit" >&2
fi

# <folder in the package>:<preset> of each platform's editions; each its own
# build folder, build/package-<folder>, the library only.
mapfile -t editions < <(korvat_editions windows | awk '{ print $6 ":" $5 }')
mapfile -t linux_editions < <(korvat_editions linux | awk '{ print $6 ":" $5 }')
[[ ${#editions[@]} -gt 0 && ${#linux_editions[@]} -gt 0 ]] || fail "editions.txt lists no Windows or no Linux edition"
windows_library=$(korvat_library_file windows)
linux_library=$(korvat_library_file linux)
version=""
for edition in "${editions[@]}" "${linux_editions[@]}"; do
  folder=${edition%%:*} preset=${edition#*:}
  build=build/package-$folder
  binary=$build/$windows_library
  [[ " ${linux_editions[*]} " == *" $edition "* ]] && binary=$build/$linux_library
  echo "== build $preset (Release) in $build" >&2
  korvat_build_preset "$preset" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVAT_TESTS=OFF -DKORVAT_TOOLS=OFF \
    -DKORVAT_BENCH=OFF -DKORVAT_FUZZ=OFF -DKORVAT_SANITIZE=OFF -- --target korvat -j "${KORVAT_JOBS:-2}" >&2
  built=$(<"$build/korvat-version.txt")
  [[ -z $version || $version == "$built" ]] || fail "the editions disagree on the version ($version, $built)"
  version=$built
  for file in "$binary" "$binary.debug" "$binary.map"; do
    [[ -f $file ]] || fail "$file was not built"
  done
done
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "not a version: '$version'"

name=korvat-$version-windows
linux=korvat-$version-linux
stage=build/package-stage
rm -rf "$stage"
# A symbols archive's folder has the package's name too: stage/symbols/<name>.
mkdir -p "$stage/$name" "$stage/symbols/$name" "$stage/$linux" "$stage/symbols/$linux" dist

# The interface marker as the libraries carry it (host/interface_marker.h defines it):
# every edition's the same, never written here.
marker=""
for edition in "${editions[@]}" "${linux_editions[@]}"; do
  folder=${edition%%:*}
  library=build/package-$folder/$windows_library
  [[ -f $library ]] || library=build/package-$folder/$linux_library
  found=$(LC_ALL=C grep -aoE '\$\$ Plugin version: [^$]{1,40} \$\$' "$library" | head -n 1) ||
    fail "$library carries no interface marker"
  [[ -z $marker || $marker == "$found" ]] || fail "the editions disagree on the interface marker ($marker, $found)"
  marker=$found
done

# One platform's package and symbols folders: each edition's library and its
# debug file in the edition's folder, the documents beside them.
#   stage_platform <package folder> <library file name> <folder:preset>...
stage_platform() {
  local package=$1 file=$2 edition folder
  shift 2
  for edition in "$@"; do
    folder=${edition%%:*}
    mkdir -p "$stage/$package/$folder" "$stage/symbols/$package/$folder"
    cp "build/package-$folder/$file" "$stage/$package/$folder/"
    cp "build/package-$folder/$file.debug" "$stage/symbols/$package/$folder/"
  done
  cp "${documents[@]}" "$stage/$package/"
}
stage_platform "$name" "$windows_library" "${editions[@]}"

# The notices of what each library's link took (its linker map), read with
# the objdump of its own build; the package carries them with the license.
#   write_notices <package folder> <library file name> <folder:preset>...
write_notices() {
  local package=$1 file=$2 edition folder build objdump
  local notice_args=()
  shift 2
  for edition in "$@"; do
    folder=${edition%%:*}
    build=build/package-$folder
    objdump=$(cache_tool "$build" OBJDUMP)
    notice_args+=(--objdump "$objdump" --binary "$folder/$file" "$build/$file" "$build/$file.map")
  done
  scripts/third-party-notices.sh --output "$stage/$package/THIRD-PARTY-NOTICES.md" "${notice_args[@]}" ||
    fail "the third-party notices of $package could not be written"
  [[ -s $stage/$package/THIRD-PARTY-NOTICES.md ]] || fail "THIRD-PARTY-NOTICES.md of $package is missing"
}

# A tool a build found (CMAKE_OBJDUMP, CMAKE_NM, ...): cache_tool <build> <NAME>
cache_tool() {
  local tool
  tool=$(sed -n "s/^CMAKE_$2:\(FILEPATH\|STRING\|UNINITIALIZED\)=//p" "$1/CMakeCache.txt")
  [[ -n $tool ]] || fail "no $2 in $1/CMakeCache.txt"
  echo "$tool"
}
write_notices "$name" "$windows_library" "${editions[@]}"

# The README's worked example is a real fault: a host that hands
# KorvatSetPlatformControl a table at address 16 faults where the plug-in
# first reads it, the first instruction of the source line below; gdb tells
# where that line starts in each library, and the README shows what the
# recipe's own commands print for it. The process addresses (where the
# library was loaded) are those of such a run on a PC.
fault_file=platform/platform_common.cpp
fault_line=$(grep -n 'control->size != sizeof' "$fault_file" | head -n 1 | cut -d: -f1)
[[ -n $fault_line ]] || fail "no first read of the platform table in $fault_file"
command -v gdb >/dev/null || fail "gdb is needed for the READMEs' crash example (scripts/install-deps.sh)"
#   fault_address <library>: the address at which $fault_line starts
fault_address() {
  gdb -nx -batch -ex "info line $fault_file:$fault_line" "$1" 2>/dev/null |
    sed -n 's/.* starts at address \(0x[0-9a-f]*\) .*/\1/p' | head -n 1
}
#   shown <command...>: the command as a reader types it, then what it prints
shown() {
  local output
  output=$(cd "$stage/$package_for_example" && bash -c "$*" 2>&1) || fail "'$*' failed: $output"
  printf '$ %s\n%s\n' "$*" "$output"
}

# The tables of the READMEs, from editions.txt: "| `x64/korvat.dll` | 64-bit
# host programs on x86-64 (`windows-x64`) |" for each edition of a platform.
libraries_table() {
  local file=$1 platform=$2
  korvat_editions "$platform" | while read -r edition _ architecture width _ folder; do
    printf '| `%s/%s` | %s-bit host programs on %s (`%s`) |\n' "$folder" "$file" "$width" "$architecture" "$edition"
  done
}
# "`api-reference.md` (32-bit: `x86`) and `api-reference-64.md` (64-bit: `x64`)"
pages_sentence() {
  local platform=$1
  printf '`api-reference.md` (32-bit: %s) and `api-reference-64.md` (64-bit: %s)' \
    "$(korvat_editions "$platform" | awk '$4 == 32 { printf "%s`%s`", n++ ? ", " : "", $6 }')" \
    "$(korvat_editions "$platform" | awk '$4 == 64 { printf "%s`%s`", n++ ? ", " : "", $6 }')"
}

# Each Windows edition's recipe: image base, address, function and line.
windows_recipes() {
  local edition folder build prefix base address demangle
  package_for_example=$name
  for edition in "${editions[@]}"; do
    folder=${edition%%:*}
    build=build/package-$folder
    prefix=$(basename "$(cache_tool "$build" OBJDUMP)" | sed 's/objdump$//')
    base=$("${prefix}objdump" -p "$build/$windows_library" | awk '$1 == "ImageBase" { print $2 }')
    address=$(fault_address "$build/$windows_library")
    [[ -n $base && -n $address ]] || fail "no image base or fault address in $build/$windows_library"
    # A symbol decorated with the 32-bit underscore ("_KorvatSetPlatformControl")
    # means addr2line -C would strip one from every name: demangle after it.
    demangle="-C "
    [[ $("${prefix}nm" "$build/$windows_library.debug") == *" T _KorvatSetPlatformControl"$'\n'* ]] && demangle=""
    printf '%s (`%s`), fault offset 0x%x:\n\n```console\n' "$folder" "${prefix}addr2line" $((address - 0x$base))
    shown "${prefix}objdump -p $folder/$windows_library | grep ImageBase"
    shown "printf '0x%x\\n' \$((0x$base + 0x$(printf '%x' $((address - 0x$base)))))"
    if [[ -z $demangle ]]; then
      shown "${prefix}addr2line -f -i -e $folder/$windows_library $address | c++filt"
    else
      shown "${prefix}addr2line -f -C -i -e $folder/$windows_library $address"
    fi
    shown "gdb -batch -ex 'info line *$address' $folder/$windows_library"
    printf '```\n\n'
  done
}

# Each Linux edition's recipe: the offset is the address itself.
linux_recipes() {
  local edition folder address
  package_for_example=$linux
  for edition in "${linux_editions[@]}"; do
    folder=${edition%%:*}
    address=$(fault_address "build/package-$folder/$linux_library")
    [[ -n $address ]] || fail "no fault address in build/package-$folder/$linux_library"
    printf '%s, offset %s:\n\n```console\n' "$folder" "$address"
    shown "addr2line -f -C -i -e $folder/$linux_library $address"
    shown "gdb -batch -ex 'info line *$address' $folder/$linux_library"
    printf '```\n\n'
  done
}

# Fills packaging/README-<platform>.md.in: every @NAME@ given as NAME=value;
# one left over is an error.
#   fill_template <template> <output> NAME=value...
fill_template() {
  local template=$1 output=$2 text pair key
  shift 2
  text=$(<"$template")
  # "&" in a value is a character, not the matched text.
  shopt -u patsub_replacement 2>/dev/null || true
  for pair in "$@"; do
    key=${pair%%=*}
    text=${text//@$key@/${pair#*=}}
  done
  if grep -qoE '@[A-Z_]+@' <<<"$text"; then
    fail "$template: $(grep -oE '@[A-Z_]+@' <<<"$text" | sort -u | tr '\n' ' ')not filled in"
  fi
  printf '%s\n' "$text" >"$output"
}

# The Linux package: one folder per architecture, the same documents.
stage_platform "$linux" "$linux_library" "${linux_editions[@]}"
write_notices "$linux" "$linux_library" "${linux_editions[@]}"
cp LICENSE "$stage/$linux/THIRD-PARTY-NOTICES.md" "$stage/symbols/$linux/"

# The Windows example unpacks both archives and so needs the symbols beside
# the DLLs while the commands run: they run in a copy.
example=build/package-example
rm -rf "$example" && mkdir -p "$example"
cp -r "$stage/$name" "$stage/$linux" "$example/"
cp -r "$stage/symbols/$name/." "$example/$name/"
cp -r "$stage/symbols/$linux/." "$example/$linux/"
stage_real=$stage
stage=$example
windows_recipes_text=$(windows_recipes)
linux_recipes_text=$(linux_recipes)
# The Linux walk-through is of the first 64-bit edition (a PC's, in the list's order).
example_folder=$(korvat_editions linux | awk '$4 == 64 { print $6; exit }')
example_fault=$(fault_address "build/package-$example_folder/$linux_library")
stage=$stage_real

common=("VERSION=$version" "MARKER=$marker" "FAULT_FILE=$fault_file" "FAULT_LINE=$fault_line")
fill_template packaging/README-windows.md.in "$stage/$name/README.md" "${common[@]}" \
  "PACKAGE=$name" "COUNT=${#editions[@]}" "LIBRARIES=$(libraries_table $windows_library windows)" \
  "PAGES=$(pages_sentence windows)" "RECIPES=$windows_recipes_text"
fill_template packaging/README-linux.md.in "$stage/$linux/README.md" "${common[@]}" \
  "PACKAGE=$linux" "COUNT=${#linux_editions[@]}" "LIBRARIES=$(libraries_table $linux_library linux)" \
  "PAGES=$(pages_sentence linux)" "RECIPES=$linux_recipes_text" \
  "EXAMPLE_FOLDER=$example_folder" "EXAMPLE_OFFSET=$example_fault" \
  "EXAMPLE_PC=$(printf '0x%016x' $((0x7ffff7db2000 + example_fault)))"

# A checksum file of each archive's other files, in a fixed order.
#   checksums <folder> <checksum file name>
checksums() {
  local sums
  sums=$(cd "$1" && find . -type f ! -name "$2" | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum)
  printf '%s\n' "$sums" >"$1/$2"
}

# A zip of a folder's files, the same bytes from any run: sorted entries, no
# folder entries and no extra fields (owners, exact times), every time the
# commit's (in UTC: zip writes local time), files 0644.
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
deterministic_zip() {
  local folder=$1 archive=$2
  rm -f "$archive"
  normalise "$folder"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    TZ=UTC zip -q -X -D -9 "$archive" -@) || fail "zip failed for $archive"
}

# A gzipped tar of a folder, under its own name, the same bytes from any run:
# sorted entries, owner and group 0, the commit's time, no time in the gzip
# header, files 0644 and folders 0755.
deterministic_tar() {
  local folder=$1 archive=$2
  rm -f "$archive"
  normalise "$folder"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --format=gnu \
    -C "$(dirname "$folder")" -cf - "$(basename "$folder")" | gzip -n -9 >"$archive" || fail "tar failed for $archive"
}

for folder in "$name" "$linux"; do
  checksums "$stage/$folder" SHA256SUMS
  checksums "$stage/symbols/$folder" SHA256SUMS-symbols
done
archive=$root/dist/$name.zip
deterministic_zip "$stage/$name" "$archive"
deterministic_zip "$stage/symbols/$name" "$root/dist/$name-symbols.zip"
deterministic_tar "$stage/$linux" "$root/dist/$linux.tar.gz"
deterministic_tar "$stage/symbols/$linux" "$root/dist/$linux-symbols.tar.gz"
archives=("$name.zip" "$name-symbols.zip" "$linux.tar.gz" "$linux-symbols.tar.gz")
(cd dist && sha256sum "${archives[@]}") >"dist/korvat-$version-SHA256SUMS"

echo "== wrote ${archives[*]/#/dist/} and dist/korvat-$version-SHA256SUMS" >&2
echo "$archive"
