#!/usr/bin/env bash
# Every test preset ends a hung test: CTest run with the preset computes a
# per-test timeout above 0 and at most 10 minutes for a test that sets none
# of its own (as ours do not), so a hang costs a CI run minutes, not its
# whole time. A preset that lost its timeout leaves CTest's default, months.
# Each preset is tried on a probe build of one test, so that the real build
# folders (and the CTest that runs this) are left alone.
#   preset_timeout_test.sh <CMakePresets.json> <python3> <work folder>
set -euo pipefail
presets=$(realpath "$1") python=$2 work=$3
longest=600

rm -rf "$work" && mkdir -p "$work"
# The probe presets: each test preset inherited as it is, its configure
# preset's build folder moved to a probe folder of one quick test.
"$python" - "$presets" "$work" <<'PY'
import json, os, sys
presets, work = sys.argv[1], sys.argv[2]
with open(presets) as f:
    data = json.load(f)
tests = {p["name"]: p for p in data.get("testPresets", [])}
def configure_of(p):
    while "configurePreset" not in p and p.get("inherits"):
        parent = p["inherits"]
        p = tests[parent if isinstance(parent, str) else parent[0]]
    return p.get("configurePreset")
probe = {"version": data["version"], "include": [presets], "configurePresets": [], "testPresets": []}
names = []
for name, p in tests.items():
    if p.get("hidden"):
        continue
    folder = os.path.join(work, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
        f.write('add_test(probe "/bin/true")\n')
    probe["configurePresets"].append({"name": "probe-configure-" + name, "inherits": configure_of(p), "binaryDir": folder})
    probe["testPresets"].append({"name": "probe-" + name, "inherits": name, "configurePreset": "probe-configure-" + name})
    names.append(name)
with open(os.path.join(work, "CMakePresets.json"), "w") as f:
    json.dump(probe, f, indent=2)
with open(os.path.join(work, "names"), "w") as f:
    f.write("\n".join(names) + "\n")
PY

failures=0 checked=0
while IFS= read -r name; do
  output=$(cd "$work" && ctest --preset "probe-$name" -V 2>&1) || { echo "$name: the probe failed: $output" >&2; failures=$((failures + 1)); continue; }
  seconds=$(sed -n 's/.*Test timeout computed to be: \([0-9.]*\).*/\1/p' <<<"$output" | head -n 1)
  if [[ -z $seconds ]]; then
    echo "$name: CTest computed no timeout: $output" >&2
    failures=$((failures + 1))
  elif ! awk -v s="$seconds" -v most="$longest" 'BEGIN { exit !(s > 0 && s <= most) }'; then
    echo "$name: a hung test is ended after $seconds s, not within $longest s" >&2
    failures=$((failures + 1))
  else
    echo "$name: a hung test is ended after $seconds s"
  fi
  checked=$((checked + 1))
done <"$work/names"
[[ $checked -gt 0 ]] || { echo "no test preset in $presets" >&2; exit 1; }
[[ $failures -eq 0 ]]
