#!/usr/bin/env bash
# Installs everything the builds, tests, benchmarks, fuzzers and valgrind runs
# need on Debian 12. Safe to run again: when all is present it only looks.
# With --tests also what only the tests run (TEST_PACKAGES): the test
# command's set-up (scripts/test-all.sh) asks for it, the main command's not.
set -euo pipefail

# The real desktops the desktop tests start headless (tests/desktops), and
# the XML of KWin's fake input for their input fixture (tests/fixtures).
TEST_PACKAGES=(mutter kwin-wayland sway weston plasma-wayland-protocols)
with_tests=0
for argument in "$@"; do
  case $argument in
    --tests) with_tests=1 ;;
    *)
      echo "usage: install-deps.sh [--tests]" >&2
      exit 2
      ;;
  esac
done

# Native packages unless qualified; ":i386" ones serve the 32-bit builds and
# Wine, ":arm64" and ":armhf" ones the ARM tests (see EDITION_PACKAGES).
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  g++-multilib                                   # linux32 preset (-m32)
  nlohmann-json3-dev libcli11-dev
  googletest libgtest-dev libgtest-dev:i386      # /usr/src/googletest is built for the cross builds
  libbenchmark-dev libbenchmark-dev:i386
  clang-14 llvm-14 libclang-rt-14-dev            # libFuzzer, llvm-symbolizer, llvm-objcopy
  valgrind libc6-dbg libc6-dbg:i386              # valgrind refuses 32-bit programs without libc6-dbg:i386
  zip                                            # scripts/package.sh
  python3                                        # bench/report.py (scripts/bench-report.sh)
  gdb unzip                                      # the READMEs' crash example, scripts/crash-recipe-test.sh
  gdb-multiarch                                  # the ARM libraries' crash recipe under qemu-user (README)
  clang-format-14                                # scripts/format.sh, the format stage
  clang-tidy-14                                  # scripts/tidy.sh, the tidy stage
  gcovr                                          # scripts/coverage.sh
  xvfb xdotool                                   # the idle-time tests on Linux (X server, input)
  # ... in a Wayland session: the bus and the fixtures (tests/fixtures, built natively; KDE's
  # idle.xml for the stand-in compositor's older protocol), and the compositor's library the
  # plug-in loads, for each width that runs here (the X server and the bus it speaks to itself)
  dbus libdbus-1-dev libwayland-dev wayland-protocols plasma-wayland-protocols
  libwayland-client0 libwayland-client0:i386
  # The idle-time benchmark's references (bench/ only, never the plug-in): sd-bus and libxcb's
  # screen-saver request, for bench64 and bench32
  libsystemd-dev libsystemd-dev:i386 libxcb-screensaver0-dev libxcb-screensaver0-dev:i386
)

# What each edition of editions.txt needs besides, by platform/architecture.
declare -A EDITION_PACKAGES=(
  # MinGW-w64 (posix threads), objdump for the export check, Wine for the tests and tools.
  [windows/x86]="g++-mingw-w64-i686 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
                 binutils-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 wine64"
  [windows/x86-64]="g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64"
  [linux/x86-64]=""
  [linux/x86]="g++-multilib libgtest-dev:i386"
  # clang-14 with lld on Debian's cross libraries (never the cross gcc, which
  # removes g++-multilib), qemu-user for the tests; the multiarch libc6 for its
  # iconv modules and the Wayland library for the idle-time tests, as the
  # ARM programs load it.
  [linux/aarch64]="lld-14 qemu-user libstdc++-12-dev-arm64-cross libc6-dev-arm64-cross libc6:arm64
                   libwayland-client0:arm64"
  [linux/armhf]="lld-14 qemu-user libstdc++-12-dev-armhf-cross libc6-dev-armhf-cross libc6:armhf
                 libwayland-client0:armhf"
)
. "$(dirname "${BASH_SOURCE[0]}")/editions.sh"
while read -r name platform architecture _; do
  if [[ -z ${EDITION_PACKAGES[$platform/$architecture]+set} ]]; then
    echo "install-deps: edition $name ($platform/$architecture) has no packages listed here" >&2
    exit 1
  fi
  read -r -d "" -a extra <<<"${EDITION_PACKAGES[$platform/$architecture]}" || true
  for p in "${extra[@]}"; do
    [[ " ${PACKAGES[*]} " == *" $p "* ]] || PACKAGES+=("$p")
  done
done < <(korvat_editions)
if [[ $with_tests -eq 1 ]]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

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

# Every architecture a package is qualified with (":i386", ":arm64", ...).
declare -A foreign=()
for p in "${PACKAGES[@]}"; do
  [[ $p == *:* ]] && foreign["${p##*:}"]=1
done
for arch in "${!foreign[@]}"; do
  if [[ $native != "$arch" ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${SUDO[@]}" dpkg --add-architecture "$arch"
    need_update=1
  fi
done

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
