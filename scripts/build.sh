#!/usr/bin/env bash
# Configures and builds the given CMake presets (default: the four test builds,
# both Windows editions among them).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(linux64 linux32 mingw mingw64)

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
