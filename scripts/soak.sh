#!/usr/bin/env bash
# The soak of the idle time (tests/reliability/soak.cpp, RELIABILITY.md):
# threads of a host call it every few milliseconds while the session bus, the
# stand-in monitor, the stand-in compositor and Xvfb are killed, stopped and
# restarted at random from a seed it prints first; every answer, every call's
# time, and the process's memory, descriptors and threads are checked.
#   scripts/soak.sh [--seconds N] [--seed S] [--threads N] [--bound-ms MS] [--verbose]
# Default: an hour (--seconds 3600), a seed of its own; a seed printed by a run
# replays its schedule of trouble (the threads' timing is the machine's).
# Builds the soak in the linux-x86-64 preset (the shipped x86-64 edition's
# code, Release, with its tests) and runs it natively. Exits as the soak does:
# 0 passed, 1 a wrong answer or a bound broken, 2 the soak could not run.
# Environment:
#   KORVAT_SOAK_PRESET  the preset to build it in (default linux-x86-64; a
#                       native one: the soak runs only natively)
#   KORVAT_SOAK_BUILD   a build folder of that preset's configuration to use
#                       instead of build/<preset>
# Needs dbus-daemon, Xvfb and xdotool (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh

preset=${KORVAT_SOAK_PRESET:-linux-x86-64}
folder=${KORVAT_SOAK_BUILD:-build/$preset}
arguments=("$@")
[[ " ${arguments[*]} " == *" --seconds "* ]] || arguments=(--seconds 3600 "${arguments[@]}")

for tool in dbus-daemon Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is needed (scripts/install-deps.sh)" >&2; exit 2; }
done
configure=()
[[ $folder == "build/$preset" ]] || configure=(-B "$folder")
if ! korvat_build_preset "$preset" "${configure[@]}" -- --target soak >"$KORVAT_ROOT/build/soak-build.log" 2>&1; then
  echo "soak: building the soak in $folder failed:" >&2
  tail -n 30 "$KORVAT_ROOT/build/soak-build.log" >&2
  exit 2
fi
exec "$folder/tests/reliability/soak" "${arguments[@]}"
