#!/usr/bin/env bash
# Writes the third-party notices of the binaries a package ships, derived from
# their links rather than remembered:
#
#   scripts/third-party-notices.sh [--output FILE] {[--objdump PROGRAM] --binary NAME FILE MAP}...
#
#   NAME     the binary's path in the package (x86/korvat.dll)
#   FILE     the binary itself, for the libraries it names for the loader
#   MAP      the linker's map of its link (-Wl,-Map=...)
#   PROGRAM  the objdump that reads this and the following binaries (default objdump)
#
# Every archive member and every object of an absolute path that the map shows
# in the link is third-party code linked into the binary. The Debian package
# owning each file (dpkg -S), the package's version (dpkg-query) and the notice
# (its copyright file, /usr/share/doc/<package>/copyright) are read from the
# system; only what cannot be derived is in COMPONENTS below. Inputs with
# relative paths are the build's own objects. The libraries the binary names
# for the system's loader (objdump -p: NEEDED on ELF, DLL Name on PE) are
# listed as run-time requirements, not redistributed.
#
# Fails, writing nothing, when a file of the link is not from a package or no
# row of COMPONENTS takes it, or when a copyright file lacks a part a row names.
# The output holds no build paths and no dates: two clones write the same bytes.
set -euo pipefail
set -f # globs below are patterns to match, never file names to expand
export LC_ALL=C

# One row per component: which files of which packages it is, its license when
# the copyright file is not machine-readable (empty: the licenses the chosen
# parts name), and the parts of the copyright file that are its notice:
#   files: SELECTOR...   machine-readable file: the "Files:" paragraphs with a
#                        pattern equal to a selector, or under one ending in
#                        "/"; "-SELECTOR" leaves such patterns out; with the
#                        licenses those paragraphs name
#   sections: FROM..TO;  free-form file: from the line starting with FROM up to
#                        the line starting with TO; several separated by ";"
# The first row whose package and file patterns both match takes a file.
COMPONENTS='
# packages | files | component | license | parts
mingw-w64-*-dev | libpthread.a libwinpthread.a | winpthreads: the POSIX threads library for Windows | | files: mingw-w64-libraries/winpthreads/ -mingw-w64-libraries/winpthreads/tests_pthread/
mingw-w64-*-dev | crt2.o dllcrt2.o libmingw32.a libmingwex.a libmsvcrt.a libmoldname.a lib*32.a | MinGW-w64 runtime: start-up code, C run-time library and import libraries of Windows DLLs | | files: * mingw-w64-crt/ -mingw-w64-crt/profile/
gcc-mingw-w64-* g++-mingw-w64-* | libgcc.a libgcc_eh.a libstdc++.a libsupc++.a crt*.o | GCC run-time libraries: libgcc, libstdc++ | GPL-3.0-or-later WITH GCC-exception-3.1 | sections: COPYRIGHT STATEMENTS AND LICENSING TERMS..The libbacktrace library; GCC RUNTIME LIBRARY EXCEPTION..libquadmath/
'

fail() {
  echo "third-party-notices: $*" >&2
  exit 1
}

# --- the table --------------------------------------------------------------
row_packages=() row_files=() row_component=() row_license=() row_parts=()
trim() {
  local text=$1
  text=${text#"${text%%[![:space:]]*}"}
  printf '%s' "${text%"${text##*[![:space:]]}"}"
}
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  IFS='|' read -r packages files component license parts extra <<<"$line"
  [[ -n $parts && -z $extra ]] || fail "a row of COMPONENTS does not have five fields: $line"
  row_packages+=("$(trim "$packages")") row_files+=("$(trim "$files")")
  row_component+=("$(trim "$component")") row_license+=("$(trim "$license")") row_parts+=("$(trim "$parts")")
done <<<"$COMPONENTS"

# --- arguments --------------------------------------------------------------
output="" objdump=objdump
names=() binaries=() maps=() objdumps=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --output) [[ $# -ge 2 ]] || fail "--output needs a file"; output=$2; shift 2 ;;
    --objdump) [[ $# -ge 2 ]] || fail "--objdump needs a program"; objdump=$2; shift 2 ;;
    --binary)
      [[ $# -ge 4 ]] || fail "--binary needs NAME FILE MAP"
      [[ -f $3 ]] || fail "$3 (binary $2) does not exist"
      [[ -f $4 ]] || fail "$4 (the linker map of $2) does not exist: link with -Wl,-Map="
      names+=("$2") binaries+=("$3") maps+=("$4") objdumps+=("$objdump")
      shift 4
      ;;
    *) fail "unknown argument '$1' (see the head of $0)" ;;
  esac
done
[[ ${#names[@]} -gt 0 ]] || fail "no --binary given"

# --- what each link took -----------------------------------------------------
# Archive members appear as archive(member) wherever the map names an input;
# whole objects as LOAD lines. Shared libraries are loaded, not linked in.
linked_inputs() {
  awk '
    {
      rest = $0
      while (match(rest, /\/[^ \t()]+\.a\(/)) {
        print substr(rest, RSTART, RLENGTH - 1)
        rest = substr(rest, RSTART + RLENGTH)
      }
    }
    /^LOAD \// {
      file = substr($0, 6)
      if (file !~ /\.a$/ && file !~ /\.so(\.[0-9]+)*$/) print file
    }
  ' "$1" | sort -u | xargs -r -d '\n' realpath -s -m -- | sort -u
}

# The map must be of this binary's link: its output of the same name and
# format (a map of the other edition's link names other archives).
declare -A inputs_of=() needed_of=() owner=() version=() row_of=()
all=()
for i in "${!names[@]}"; do
  dump=$("${objdumps[$i]}" -p -- "${binaries[$i]}") || fail "${objdumps[$i]} cannot read ${binaries[$i]}"
  format=$(sed -n 's/^.*:[[:space:]]*file format //p' <<<"$dump" | head -n 1)
  linked=$(sed -n 's/^OUTPUT(\(.*\))$/\1/p' "${maps[$i]}" | tail -n 1)
  [[ ${linked##*/} == "${binaries[$i]##*/} $format" ]] ||
    fail "${maps[$i]} is not the map of ${binaries[$i]} (${binaries[$i]##*/} $format): it says OUTPUT($linked)"
  needed_of[$i]=$(awk '$1 == "NEEDED" { print $2 } $1 == "DLL" && $2 == "Name:" { print $3 }' <<<"$dump")
  inputs_of[$i]=$(linked_inputs "${maps[$i]}") || fail "cannot read the linker map ${maps[$i]}"
  [[ -n ${inputs_of[$i]} ]] && mapfile -t -O "${#all[@]}" all <<<"${inputs_of[$i]}"
done
mapfile -t all < <(printf '%s\n' "${all[@]}" | sed '/^$/d' | sort -u)

# One dpkg query for every file: "package[:arch][, package...]: path".
own_files() {
  { dpkg -S -- "$@" 2>/dev/null || true; } | while IFS= read -r line; do
    [[ $line == *": /"* && $line != "diversion by "* ]] || continue
    local packages=${line%%: /*} path=/${line#*: /}
    printf '%s\t%s\n' "$path" "${packages%%,*}"
  done
}
if [[ ${#all[@]} -gt 0 ]]; then
  while IFS=$'\t' read -r path package; do owner[$path]=$package; done < <(own_files "${all[@]}")
  # A path through a symbolic link is known to dpkg by its target.
  for path in "${all[@]}"; do
    if [[ -z ${owner[$path]:-} ]]; then
      real=$(realpath -m -- "$path")
      package=$(own_files "$real" | awk -F '\t' -v p="$real" '$1 == p { print $2; exit }')
      [[ -n $package ]] && owner[$path]=$package
    fi
    [[ -n ${owner[$path]:-} ]] || fail "$path is linked in but is not from a Debian package"
  done
  mapfile -t packages < <(printf '%s\n' "${owner[@]}" | sort -u)
  while read -r package pversion; do version[$package]=$pversion; done \
    < <(dpkg-query -W -f='${binary:Package} ${Version}\n' "${packages[@]}")
  for package in "${packages[@]}"; do
    [[ -n ${version[$package]:-} ]] || fail "dpkg-query knows no version of $package"
  done
fi

matches_any() { # word patterns...
  local word=$1 pattern
  shift
  for pattern in "$@"; do
    # shellcheck disable=SC2053 # the pattern is meant to match
    [[ $word == $pattern ]] && return 0
  done
  return 1
}
for path in "${all[@]}"; do
  package=${owner[$path]}
  for r in "${!row_component[@]}"; do
    read -ra package_patterns <<<"${row_packages[$r]}"
    read -ra file_patterns <<<"${row_files[$r]}"
    if matches_any "${package%%:*}" "${package_patterns[@]}" && matches_any "${path##*/}" "${file_patterns[@]}"; then
      row_of[$path]=$r
      break
    fi
  done
  [[ -n ${row_of[$path]:-} ]] ||
    fail "${path##*/} (package ${package%%:*}) is linked in but no component of the notices covers it: add a row to COMPONENTS in $0"
done

# --- notices from the copyright files ---------------------------------------
# The "Files:" paragraphs a selector list chooses from a machine-readable
# copyright file, the header first, then the stand-alone text of each license
# they name; the names go to the file $3.
dep5_parts() { # copyright selectors license-names-file
  awk -v selectors="$2" -v names_file="$3" '
    function chosen(pattern,   i, s, yes) {
      yes = 0
      for (i = 1; i <= nsel; i++) {
        s = sel[i]
        if (substr(s, 1, 1) == "-") {
          s = substr(s, 2)
          if (pattern == s || (s ~ /\/$/ && index(pattern, s) == 1)) return 0
        } else if (pattern == s || (s ~ /\/$/ && index(pattern, s) == 1)) {
          yes = 1
        }
      }
      return yes
    }
    BEGIN { RS = ""; FS = "\n"; nsel = split(selectors, sel, " ") }
    $1 ~ /^Format:/ { header = $0; next }
    {
      files = ""; license = ""; inline = 0; field = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^[A-Za-z-]+:/) {
          field = substr($i, 1, index($i, ":") - 1)
          value = substr($i, index($i, ":") + 1)
          if (field == "Files") files = value
          if (field == "License") license = value
        } else if (field == "Files") {
          files = files " " $i
        } else if (field == "License") {
          inline = 1
        }
      }
      sub(/^[ \t]+/, "", license); sub(/[ \t]+$/, "", license)
      if (files == "") {
        if (license != "") standalone[license] = $0
        next
      }
      n = split(files, patterns, /[ \t]+/)
      take = 0
      for (k = 1; k <= n; k++) if (patterns[k] != "" && chosen(patterns[k])) take = 1
      if (!take) next
      text[++count] = $0
      m = split(license, parts, /[ \t]+(and|or)[ \t]+|,[ \t]*/)
      for (k = 1; k <= m; k++) {
        name = parts[k]
        if (!(name in named)) { named[name] = 1; order[++names] = name }
        if (inline) has_text[name] = 1
      }
    }
    END {
      if (count == 0) { print "no Files paragraph matches: " selectors > "/dev/stderr"; exit 2 }
      if (header != "") print header "\n"
      for (k = 1; k <= count; k++) print text[k] "\n"
      for (k = 1; k <= names; k++) {
        name = order[k]
        print name > names_file
        if (name in standalone) print standalone[name] "\n"
        else if (!(name in has_text)) { print "no text for the license " name > "/dev/stderr"; exit 2 }
      }
    }
  ' "$1"
}

# Sections of a free-form copyright file, each from its first line up to the
# line before its end marker, without the blank lines at its end.
free_form_parts() { # copyright sections
  awk -v sections="$2" '
    { line[NR] = $0 }
    END {
      n = split(sections, pair, /;[ \t]*/)
      for (i = 1; i <= n; i++) {
        split(pair[i], mark, /\.\./)
        start = 0
        for (k = 1; k <= NR; k++) if (index(line[k], mark[1]) == 1) { start = k; break }
        stop = 0
        if (start) for (k = start + 1; k <= NR; k++) if (index(line[k], mark[2]) == 1) { stop = k; break }
        if (!start || !stop) { print "no section from \"" mark[1] "\" to \"" mark[2] "\"" > "/dev/stderr"; exit 2 }
        last = stop - 1
        while (last > start && line[last] ~ /^[ \t]*$/) last--
        if (i > 1) print ""
        for (k = start; k <= last; k++) print line[k]
      }
    }
  ' "$1"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
notices=$work/notices.md
list() { # separator items... : the items joined, in backquotes
  local separator=$1 joined="" item
  shift
  for item in "$@"; do joined+="${joined:+$separator}\`$item\`"; done
  printf '%s' "$joined"
}
upstream() { # Debian version: without epoch and Debian revision
  local v=${1#*:}
  [[ $1 == *:* ]] || v=$1
  printf '%s' "${v%-*}"
}

used_rows=()
for r in "${!row_component[@]}"; do
  for path in "${all[@]}"; do
    if [[ ${row_of[$path]} == "$r" ]]; then
      used_rows+=("$r")
      break
    fi
  done
done

{
  echo "# Third-party notices"
  echo
  echo "The binaries of this package contain code of the third-party components below, linked in when"
  echo "they were built. This file is written from the links themselves: the linker's map of each binary"
  echo "names the archives and objects it took code from, Debian's package database the package and version"
  echo "each came from, and each notice is the text of that package's copyright file."
  echo
  echo "## Binaries"
  echo
  echo "| Binary | Components linked in | Taken from | Run-time requirements, not redistributed |"
  echo "|---|---|---|---|"
  for i in "${!names[@]}"; do
    components=() taken=()
    for r in "${used_rows[@]}"; do
      for path in ${inputs_of[$i]}; do
        if [[ ${row_of[$path]} == "$r" ]]; then
          components+=("${row_component[$r]%%:*}")
          break
        fi
      done
    done
    mapfile -t taken < <(for path in ${inputs_of[$i]}; do echo "${path##*/}"; done | sort -u)
    needed=()
    [[ -n ${needed_of[$i]} ]] && mapfile -t needed <<<"${needed_of[$i]}"
    components_text=$(printf '%s, ' "${components[@]}")
    echo "| \`${names[$i]}\` | ${components_text%, } | $(list ', ' "${taken[@]}") | $(list ', ' "${needed[@]}") |"
  done
  echo
  echo "The run-time requirements are the libraries each binary names for the system's loader: the"
  echo "system supplies them; this package does not contain them."
  echo
  echo "## Components"
  for r in "${used_rows[@]}"; do
    echo
    echo "### ${row_component[$r]}"
    echo
    # The packages, the files of each binary and the copyright files.
    pkgs=() in_binaries=() copyrights=()
    for i in "${!names[@]}"; do
      files=()
      for path in ${inputs_of[$i]}; do
        [[ ${row_of[$path]} == "$r" ]] || continue
        files+=("${path##*/}")
        pkgs+=("${owner[$path]}")
      done
      [[ ${#files[@]} -gt 0 ]] && in_binaries+=("\`${names[$i]}\` ($(list ', ' "${files[@]}"))")
    done
    mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | sort -u)
    versions=() described=()
    for package in "${pkgs[@]}"; do
      versions+=("$(upstream "${version[$package]}")")
      described+=("${package%%:*} ${version[$package]}")
      doc=/usr/share/doc/${package%%:*}
      [[ -f $doc/copyright ]] || fail "$doc/copyright, the copyright file of ${package%%:*}, is missing"
      # The package documented by it: gcc's runtime packages link their
      # documentation folder to the base package's.
      real=$(realpath -- "$doc/copyright")
      copyrights+=("/usr/share/doc/$(basename "$(dirname "$real")")/copyright")
    done
    mapfile -t versions < <(printf '%s\n' "${versions[@]}" | sort -u)
    mapfile -t copyrights < <(printf '%s\n' "${copyrights[@]}" | sort -u)

    # One notice per distinct text; files of the same text are named together.
    declare -A text_of=() files_of=()
    texts=() license_names=()
    for copyright in "${copyrights[@]}"; do
      kind=${row_parts[$r]%%:*} selection=$(trim "${row_parts[$r]#*:}")
      case $kind in
        files)
          [[ $(head -n 1 "$copyright") == Format:* ]] || fail "$copyright is not machine-readable; name sections: for ${row_component[$r]}"
          text=$(dep5_parts "$copyright" "$selection" "$work/names") || fail "$copyright has no notice for ${row_component[$r]}"
          mapfile -t -O "${#license_names[@]}" license_names <"$work/names"
          ;;
        sections)
          text=$(free_form_parts "$copyright" "$selection") || fail "$copyright has no notice for ${row_component[$r]}"
          ;;
        *) fail "unknown kind of parts '$kind' for ${row_component[$r]}" ;;
      esac
      key=$(printf '%s' "$text" | sha256sum | cut -c1-64)
      if [[ -z ${text_of[$key]:-} ]]; then
        texts+=("$key")
        text_of[$key]=$text
      fi
      files_of[$key]+="${files_of[$key]:+, }\`$copyright\`"
    done
    license=${row_license[$r]}
    if [[ -z $license ]]; then
      mapfile -t license_names < <(printf '%s\n' "${license_names[@]}" | awk '!seen[$0]++')
      license=$(printf '%s, ' "${license_names[@]}")
      license="${license%, } (the notice says which files each covers)"
    fi
    version_text=$(printf '%s, ' "${versions[@]}")
    package_text=$(printf '%s, ' "${described[@]}")
    in_text=$(printf '%s; ' "${in_binaries[@]}")
    echo "- Version: ${version_text%, } (Debian: ${package_text%, })"
    echo "- License: $license"
    echo "- In: ${in_text%; }"
    for key in "${texts[@]}"; do
      echo
      echo "Notice, from ${files_of[$key]}:"
      echo
      sed -e 's/^/    /' -e 's/^ *$//' <<<"${text_of[$key]}"
    done
    unset text_of files_of
  done
} >"$notices"

# The license texts the notices refer to, from the system, once each.
mapfile -t referred < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*' "$notices" | awk '!seen[$0]++')
if [[ ${#referred[@]} -gt 0 ]]; then
  declare -A shown=()
  {
    echo
    echo "## License texts the notices refer to"
    for file in "${referred[@]}"; do
      [[ -f $file ]] || fail "$file, to which a notice refers, is missing"
      real=$(realpath -- "$file")
      [[ -z ${shown[$real]:-} ]] || continue
      shown[$real]=1
      echo
      echo "### ${real##*/} (\`$real\`)"
      echo
      sed -e 's/^/    /' -e 's/^ *$//' "$real"
    done
  } >>"$notices"
fi

if [[ -n $output ]]; then
  mv "$notices" "$output"
  trap - EXIT
  rm -rf "$work"
else
  cat "$notices"
fi
