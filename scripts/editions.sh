# Sourced by the scripts: the shipped editions, read from editions.txt (one
# line each: name, platform, architecture, width, preset, package folder),
# and what the scripts do with presets, each said once.
#
#   korvat_editions [platform]   the lines, in the list's order, of every
#                                edition or of one platform's (windows, linux)
#   korvat_edition_presets       the presets of every edition
#   korvat_test_presets          the test builds: the test presets of
#                                CMakePresets.json that make no edition
#                                (linux64, linux32)
#   korvat_all_presets           the test builds, then every edition's preset
#   korvat_check_presets         fails unless every edition has its configure,
#                                build and test preset
#   korvat_configure_preset <preset> [cmake argument...]
#                                configures the preset (into build/<preset>,
#                                or the folder of a -B argument); its output
#                                shows only when it fails
#   korvat_build_preset <preset> [cmake argument...] [-- build argument...]
#                                configures the preset as above, then builds
#                                it (the preset's build preset, or the -B
#                                folder), passing the build arguments on
#   korvat_library_file <platform>
#                                the plug-in's file name: korvat.dll, korvat.so
#   korvat_inspector_file <platform>
#                                the inspector's path in a build folder
#   korvat_layers                the product's layers, lowest first (layers.txt)
#   korvat_beside                the project's folders beside the product
#   korvat_runner <preset>       the command that runs a program of that
#                                configured build here, as its tests run it
#                                (the toolchain's emulator: Wine, qemu-user),
#                                empty for a native build
# Sourcing it sets KORVAT_ROOT to the checkout.

KORVAT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

korvat_editions() {
  awk -v platform="${1:-}" '!/^[ \t]*(#|$)/ && (platform == "" || $2 == platform) {
    if (NF != 6) { print "editions.txt: line " NR " has " NF " fields, not 6" > "/dev/stderr"; exit 1 }
    print $1, $2, $3, $4, $5, $6 }' "$KORVAT_ROOT/editions.txt"
}

korvat_edition_presets() {
  korvat_editions | awk '{ print $5 }'
}

# The presets a list command prints ("  "name"  - display name"), in order.
korvat_listed_presets() {
  (cd "$KORVAT_ROOT" && "$@" 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
}

korvat_test_presets() {
  local editions
  editions=$(korvat_edition_presets)
  korvat_listed_presets ctest --list-presets | grep -vxF "$editions"
}

korvat_all_presets() {
  korvat_test_presets
  korvat_edition_presets
}

korvat_check_presets() {
  local kind preset status=0 listed
  for kind in "cmake --list-presets" "cmake --build --list-presets" "ctest --list-presets"; do
    # shellcheck disable=SC2086 # the kind is a command and its option
    listed=$(korvat_listed_presets $kind)
    for preset in $(korvat_edition_presets); do
      if ! grep -qx "$preset" <<<"$listed"; then
        echo "editions: preset $preset of editions.txt is missing from '$kind'" >&2
        status=1
      fi
    done
  done
  return $status
}

# The build folder of a preset given these cmake arguments.
korvat_build_folder() {
  local preset=$1 folder
  shift
  folder=build/$preset
  while [[ $# -gt 0 ]]; do
    case $1 in
      -B) folder=$2; shift ;;
      -B*) folder=${1#-B} ;;
    esac
    shift
  done
  echo "$folder"
}

korvat_configure_preset() {
  local preset=$1 folder log
  folder=$(korvat_build_folder "$@")
  shift
  mkdir -p "$KORVAT_ROOT/build"
  log=$KORVAT_ROOT/build/configure-$(basename "$folder").log
  if ! (cd "$KORVAT_ROOT" && cmake --preset "$preset" "$@") >"$log" 2>&1; then
    echo "configuring $preset in $folder failed:" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
}

korvat_build_preset() {
  local preset=$1 configure=() build=()
  shift
  while [[ $# -gt 0 && $1 != -- ]]; do configure+=("$1"); shift; done
  [[ $# -gt 0 ]] && shift
  build=("$@")
  korvat_configure_preset "$preset" "${configure[@]}" || return 1
  local folder
  folder=$(korvat_build_folder "$preset" "${configure[@]}")
  if [[ $folder == "build/$preset" ]]; then
    (cd "$KORVAT_ROOT" && cmake --build --preset "$preset" "${build[@]}")
  else
    (cd "$KORVAT_ROOT" && cmake --build "$folder" "${build[@]}")
  fi
}

korvat_library_file() {
  case $1 in
    windows) echo korvat.dll ;;
    linux) echo korvat.so ;;
    *) echo "editions: no platform '$1'" >&2; return 1 ;;
  esac
}

korvat_inspector_file() {
  case $1 in
    windows) echo tools/inspect/korvat-inspect.exe ;;
    linux) echo tools/inspect/korvat-inspect ;;
    *) echo "editions: no platform '$1'" >&2; return 1 ;;
  esac
}

korvat_runner() {
  local cache=$KORVAT_ROOT/build/$1/CMakeCache.txt
  if [[ ! -f $cache ]]; then
    echo "editions: build/$1 is not configured" >&2
    return 1
  fi
  sed -n 's/^KORVAT_RUNNER:INTERNAL=//p' "$cache" | tr ';' ' '
}

korvat_folders() {
  awk -v kind="$1" '!/^[ \t]*(#|$)/ && $1 == kind { print $2 }' "$KORVAT_ROOT/layers.txt"
}

korvat_layers() {
  korvat_folders layer
}

korvat_beside() {
  korvat_folders beside
}
