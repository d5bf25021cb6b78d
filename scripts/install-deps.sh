#!/usr/bin/env bash
# Installs everything the builds, tests, benchmarks, fuzzers and valgrind runs
# need on Debian 12. Safe to run again: when all is present it only looks.
set -euo pipefail

# Native packages unless qualified; ":i386" ones serve the 32-bit builds and Wine.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  g++-multilib                                   # linux32 preset (-m32)
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  binutils-mingw-w64-i686 mingw-w64-i686-dev     # mingw preset, objdump for the export check
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev # mingw64 preset
  wine wine32:i386 wine64                        # runs the Windows tests and tools (both editions)
  nlohmann-json3-dev libcli11-dev
  googletest libgtest-dev libgtest-dev:i386      # /usr/src/googletest is built for MinGW
  libbenchmark-dev libbenchmark-dev:i386
  clang-14 llvm-14 libclang-rt-14-dev            # libFuzzer, llvm-symbolizer for sanitizer reports
  valgrind libc6-dbg libc6-dbg:i386              # valgrind refuses 32-bit programs without libc6-dbg:i386
  zip                                            # scripts/package.sh
  clang-format-14                                # scripts/format.sh, the format stage
  clang-tidy-14                                  # scripts/tidy.sh, the tidy stage
  xvfb xdotool libx11-6 libxss1 libx11-6:i386 libxss1:i386  # the idle-time tests on Linux (X server, input)
)

SUDO=()
if [[ ${EUID:-$(id -u)} -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "install-deps: run as root (or install sudo)" >&2
    exit 1
  fi
fi

native=$(dpkg --print-architecture)
need_update=0

if [[ $native != i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${SUDO[@]}" dpkg --add-architecture i386
  need_update=1
fi

# One dpkg query for all; "all" packages count for any architecture.
declare -A installed=()
names=()
for p in "${PACKAGES[@]}"; do names+=("${p%%:*}"); done
while read -r name arch status; do
  [[ $status == installed ]] || continue
  installed["$name:$arch"]=1
done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' "${names[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  name=${p%%:*}
  arch=$native
  [[ $p == *:* ]] && arch=${p##*:}
  if [[ -z ${installed["$name:$arch"]:-} && -z ${installed["$name:all"]:-} ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 && $need_update -eq 0 ]]; then
  exit 0
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {
  if ! "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive "$@" >"$log" 2>&1; then
    echo "install-deps: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "install-deps: installing ${missing[*]}"
  run apt-get -q update
  run apt-get -q install -y "${missing[@]}"
elif [[ $need_update -eq 1 ]]; then
  run apt-get -q update
fi
