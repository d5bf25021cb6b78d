#!/usr/bin/env bash
# Builds both Windows editions in Release and writes the release package:
#   dist/korvat-<version>-windows.zip          the DLLs, reference pages, README, changelog, LICENSE,
#                                              THIRD-PARTY-NOTICES.md, SHA256SUMS
#   dist/korvat-<version>-windows-symbols.zip  the debug files of both DLLs, LICENSE,
#                                              THIRD-PARTY-NOTICES.md, SHA256SUMS
#   dist/korvat-<version>-SHA256SUMS           checksums of the two archives
# The last line printed is the path of the first archive.
#
# Two runs on the same commit, from clones at any paths, write the same bytes:
# times in the archives are the commit's (SOURCE_DATE_EPOCH, unless set
# already), entries are sorted and their permissions fixed.
#   KORVAT_JOBS   parallel build jobs (default 2)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

fail() {
  echo "package: $*" >&2
  exit 1
}

# Everything the package holds from the tree; a missing page or license is an
# error, never an empty placeholder.
documents=(docs/api-reference.md docs/api-reference-64.md CHANGELOG.md LICENSE)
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

# <folder in the package>:<preset>; each its own build folder, the DLL only.
editions=(x86:mingw x64:mingw64)
version=""
for edition in "${editions[@]}"; do
  folder=${edition%%:*} preset=${edition#*:}
  build=build/package-$folder
  echo "== build $preset (Release) in $build" >&2
  cmake --preset "$preset" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVAT_TESTS=OFF -DKORVAT_TOOLS=OFF \
    -DKORVAT_BENCH=OFF -DKORVAT_FUZZ=OFF -DKORVAT_SANITIZE=OFF >/dev/null
  cmake --build "$build" --target korvat -j "${KORVAT_JOBS:-2}" >&2
  built=$(<"$build/korvat-version.txt")
  [[ -z $version || $version == "$built" ]] || fail "the editions disagree on the version ($version, $built)"
  version=$built
  for file in "$build/korvat.dll" "$build/korvat.dll.debug" "$build/korvat.dll.map"; do
    [[ -f $file ]] || fail "$file was not built"
  done
done
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "not a version: '$version'"

name=korvat-$version-windows
stage=build/package-stage
rm -rf "$stage"
mkdir -p "$stage/$name" "$stage/$name-symbols" dist

for edition in "${editions[@]}"; do
  folder=${edition%%:*}
  mkdir -p "$stage/$name/$folder" "$stage/$name-symbols/$folder"
  cp "build/package-$folder/korvat.dll" "$stage/$name/$folder/"
  cp "build/package-$folder/korvat.dll.debug" "$stage/$name-symbols/$folder/"
done
cp docs/api-reference.md docs/api-reference-64.md CHANGELOG.md LICENSE "$stage/$name/"

# The notices of what each DLL's link took (its linker map), read with the
# objdump of its own build; both archives carry them with the license, since
# the debug files hold the same link's symbols.
notice_args=()
for edition in "${editions[@]}"; do
  folder=${edition%%:*}
  build=build/package-$folder
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
  [[ -n $objdump ]] || fail "no objdump in $build/CMakeCache.txt"
  notice_args+=(--objdump "$objdump" --binary "$folder/korvat.dll" "$build/korvat.dll" "$build/korvat.dll.map")
done
scripts/third-party-notices.sh --output "$stage/$name/THIRD-PARTY-NOTICES.md" "${notice_args[@]}" ||
  fail "the third-party notices could not be written"
[[ -s $stage/$name/THIRD-PARTY-NOTICES.md ]] || fail "THIRD-PARTY-NOTICES.md is missing"
cp LICENSE "$stage/$name/THIRD-PARTY-NOTICES.md" "$stage/$name-symbols/"

cat >"$stage/$name/README.md" <<EOF
# Korvat $version for Windows

Korvat is a plug-in for the Xojo environment. This package holds its Windows DLL in two editions;
a host program loads only the edition of its own width:

| File | Loaded by |
|---|---|
| \`x86/korvat.dll\` | 32-bit host programs (built for Windows x86) |
| \`x64/korvat.dll\` | 64-bit host programs (built for Windows x64) |

Packing the DLLs into the host's own plug-in format is done with the host's tooling; it is not part
of this package.

## What works on Windows

- \`GlobalIdleTimeZVK\`: seconds since the user's last input.
- Folder item paths: \`UnixpathZVK\`, \`NativePath\`, \`AbsolutePathZVK\` and \`AbsolutePath\` on
  \`FolderItem\`.
- Folder items from paths: \`NewFolderItemFromAbsolutePathZVK\`.

Every other class, method and property is registered so that projects using it compile and run,
but it is inert on Windows: it returns a neutral value (0, -1, false, an empty string or nothing)
or does nothing; constructing a \`MemoryStatisticsZVK\` raises \`PlatformNotSupportedException\`.
\`api-reference.md\` (x86) and \`api-reference-64.md\` (x64) list everything each edition
registers, for every host version. \`CHANGELOG.md\` says what changed in each release.

## What else each DLL shows

- Exports: beside \`REALPluginMain\`, the function through which the host loads the plug-in, each
  DLL exports \`KorvatSetPlatformControl\`. Hosts never call it. It is the seam through which a
  program that loads the DLL itself routes the plug-in's memory blocks, its tick clock and the time
  of the user's last input through functions of its own: the project's tests run these very DLLs
  with an allocator that fails on purpose and a clock they set. Until a program calls it, the
  plug-in uses Windows' own functions (\`GlobalAlloc\`, \`GetTickCount\`, \`GetLastInputInfo\`).
- The text "\$\$ Plugin version: 22.4 (2022) \$\$" in each DLL is the plug-in's interface level: the
  level of the host's plug-in interface that it is written for. It is kept in that exact form
  because hosts and tools read it there. It is not the release version: that is $version, in each
  DLL's version resource (the file's properties, Details tab) and in the package's name.

## License

Korvat is under the MIT license: \`LICENSE\`. Each DLL also contains third-party code, the
compiler's run-time libraries linked in when it was built, so that it needs only Windows' own
DLLs; \`THIRD-PARTY-NOTICES.md\` names each component, its version and license, and holds its
notice.

## Checking the package

\`SHA256SUMS\` holds the SHA-256 of every other file here: \`sha256sum -c SHA256SUMS\` (on Windows,
\`Get-FileHash -Algorithm SHA256 <file>\` in PowerShell) must show the same values. Each DLL's
properties (Details tab) show its version, $version.

## Reporting a crash

Say which edition crashed (x86 or x64), the version, and the address of the fault inside
\`korvat.dll\`: Windows' Event Viewer (Windows Logs, Application, "Application Error") shows it as
the "Fault offset" of the faulting module korvat.dll; a debugger shows it as \`korvat.dll+0x...\`.
With the offset, the developers resolve the source line from the symbols package
(\`$name-symbols.zip\`); add what the program was doing and, if you can, a small project that shows
it.
EOF

# SHA256SUMS of each archive's other files, in a fixed order.
checksums() {
  local sums
  sums=$(cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum)
  printf '%s\n' "$sums" >"$1/SHA256SUMS"
}

# A zip of a folder's files, the same bytes from any run: sorted entries, no
# folder entries and no extra fields (owners, exact times), every time the
# commit's (in UTC: zip writes local time), files 0644.
deterministic_zip() {
  local folder=$1 archive=$2
  rm -f "$archive"
  find "$folder" -type d -exec chmod 0755 {} +
  find "$folder" -type f -exec chmod 0644 {} +
  find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    TZ=UTC zip -q -X -D -9 "$archive" -@) || fail "zip failed for $archive"
}

checksums "$stage/$name"
checksums "$stage/$name-symbols"
archive=$root/dist/$name.zip
symbols=$root/dist/$name-symbols.zip
deterministic_zip "$stage/$name" "$archive"
deterministic_zip "$stage/$name-symbols" "$symbols"
(cd dist && sha256sum "$name.zip" "$name-symbols.zip") >"dist/korvat-$version-SHA256SUMS"

echo "== wrote dist/$name.zip, dist/$name-symbols.zip, dist/korvat-$version-SHA256SUMS" >&2
echo "$archive"
