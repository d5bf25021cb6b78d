# Sourced by the scripts: the shipped editions, read from editions.txt (one
# line each: name, platform, architecture, width, preset, package folder).
#
#   korvat_editions [platform]   the lines, in the list's order, of every
#                                edition or of one platform's (windows, linux)
#   korvat_edition_presets       the presets of every edition
#   korvat_runner <platform> <architecture>
#                                the command that runs a program of that
#                                edition here: Wine for Windows, nothing for a
#                                native one; fails for one that needs an
#                                emulator (the build's tests know it)
#   korvat_check_presets         fails unless every edition has its configure,
#                                build and test preset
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

korvat_runner() {
  case "$1/$2" in
    windows/*) echo "$KORVAT_ROOT/scripts/wine-run.sh" ;;
    linux/x86-64 | linux/x86) ;;
    *) return 1 ;;
  esac
}

korvat_check_presets() {
  local kind preset status=0 listed
  for kind in "cmake --list-presets" "cmake --build --list-presets" "ctest --list-presets"; do
    listed=$(cd "$KORVAT_ROOT" && $kind 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
    for preset in $(korvat_edition_presets); do
      if ! grep -qx "$preset" <<<"$listed"; then
        echo "editions: preset $preset of editions.txt is missing from '$kind'" >&2
        status=1
      fi
    done
  done
  return $status
}
