#!/usr/bin/env python3
"""Fills bench/BENCHMARKS.md.in from one run of scripts/bench-report.sh.

Usage: report.py RUN_FOLDER TEMPLATE > BENCHMARKS.md

RUN_FOLDER holds what the script gathered: PRESET-PROGRAM.json (Google
Benchmark's output, aggregates only: the median of each figure, and the
largest over the repetitions where a benchmark adds that statistic), callgrind.txt ("NAME ITERATIONS Ir" per
line), run.txt (key=value), lscpu.txt, lscpu-caches.txt and cpuinfo.txt. Every
{{name}} of the template is replaced; a name this script does not know, a
benchmark missing from the run or one that reported an error stops it, so the
document never shows a figure that was not measured.
"""

import json
import re
import sys
from pathlib import Path

PRESETS = ("bench64", "bench32")
PROGRAMS = ("binding", "log", "strings", "startup", "idle_time", "contention")
SIZES = (16, 1024, 65536, 1048576)
VERSIONS = (("2012_0", "2012.0"), ("2013_0", "2013.0"), ("3000_0", "3000.0"))


def fail(message):
    sys.exit(f"report: {message}")


# ---- reading the run ----


def read_aggregates(folder):
    """{aggregate: {preset: {run name without /iterations:N: entry}}} for the
    median and the largest ("max") of the repetitions."""
    out = {"median": {}, "max": {}}
    for preset in PRESETS:
        for runs in out.values():
            runs.setdefault(preset, {})
        for program in PROGRAMS:
            path = folder / f"{preset}-{program}.json"
            if not path.exists():
                fail(f"{path.name} is missing")
            for b in json.loads(path.read_text())["benchmarks"]:
                name = re.sub(r"/iterations:\d+(?=/|$)", "", b.get("run_name", b["name"]))
                if b.get("error_occurred"):
                    fail(f"{preset} {name}: {b.get('error_message', 'error')}")
                if b.get("aggregate_name") in out:
                    out[b["aggregate_name"]][preset][name] = b
    return out


def read_callgrind(folder):
    """{name: instructions per iteration}, from two runs of different lengths."""
    counts = {}
    path = folder / "callgrind.txt"
    for line in path.read_text().splitlines():
        name, iterations, ir = line.split()
        counts.setdefault(name, []).append((int(iterations), int(ir.replace(",", ""))))
    out = {}
    for name, pairs in counts.items():
        (n1, ir1), (n2, ir2) = sorted(pairs)[:2]
        out[name] = (ir2 - ir1) / (n2 - n1)
    return out


def read_keys(path):
    out = {}
    for line in path.read_text().splitlines():
        key, _, value = line.partition("=")
        out[key] = value
    return out


def read_lscpu(path):
    out = {}
    for line in path.read_text().splitlines():
        key, _, value = line.partition(":")
        out[key.strip()] = value.strip()
    return out


def read_caches(path):
    """{"L1d": one-size, ...} from lscpu -C."""
    out = {}
    if not path.exists():
        return out
    lines = path.read_text().splitlines()
    for line in lines[1:]:
        fields = line.split()
        if len(fields) >= 3:
            out[fields[0]] = (fields[1], fields[2])
    return out


def read_cpuinfo(path):
    first = {}
    for line in path.read_text().splitlines():
        if not line.strip():
            break
        key, _, value = line.partition(":")
        first[key.strip()] = value.strip()
    return first


# ---- formatting ----


def ns(entry):
    """The median real time of an entry, in nanoseconds."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
    return entry["real_time"] * scale


def three(value):
    """Three significant digits, as Google Benchmark prints them."""
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def time(nanoseconds):
    if nanoseconds >= 1e6:
        return f"{three(nanoseconds / 1e6)} ms"
    if nanoseconds >= 1e3:
        return f"{three(nanoseconds / 1e3)} µs"
    return f"{three(nanoseconds)} ns"


def ratio(a, b):
    return f"{a / b:.2f}" if a / b < 10 else three(a / b)


def count(value):
    return f"{value:.0f}" if abs(value - round(value)) < 1e-9 else f"{value:.2f}"


def size(bytes_):
    if bytes_ >= 1048576:
        return f"{bytes_ // 1048576} MiB"
    if bytes_ >= 1024:
        return f"{bytes_ // 1024} KiB"
    return f"{bytes_}"


def kib(text):
    """lscpu's "48K", "1M" as "48 KiB", "1 MiB"."""
    match = re.fullmatch(r"([0-9.]+)([KMG])", text)
    return f"{match.group(1)} {match.group(2)}iB" if match else text


def bold_if(text, condition):
    return f"**{text}**" if condition else text


def span(values, unit=time):
    low, high = min(values), max(values)
    return unit(low) if unit(low) == unit(high) else f"{unit(low)} to {unit(high)}"


# ---- the document's parts ----


class Report:
    def __init__(self, folder):
        aggregates = read_aggregates(folder)
        self.runs = aggregates["median"]
        self.largest = aggregates["max"]
        self.instructions = read_callgrind(folder)
        self.run = read_keys(folder / "run.txt")
        self.lscpu = read_lscpu(folder / "lscpu.txt")
        self.caches = read_caches(folder / "lscpu-caches.txt")
        self.cpuinfo = read_cpuinfo(folder / "cpuinfo.txt")
        self.values = {}

    def get(self, preset, name):
        try:
            return self.runs[preset][name]
        except KeyError:
            fail(f"{preset}: no median for {name} (was it renamed?)")

    def t(self, preset, name):
        return ns(self.get(preset, name))

    def counter(self, preset, name, key):
        entry = self.get(preset, name)
        if key not in entry:
            fail(f"{preset} {name}: no counter {key}")
        return entry[key]

    def most(self, preset, name, key):
        """A counter's largest value over the repetitions."""
        entry = self.largest[preset].get(name)
        if entry is None or key not in entry:
            fail(f"{preset}: no largest {key} for {name} (was it renamed?)")
        return entry[key]

    def ir(self, name):
        if name not in self.instructions:
            fail(f"callgrind: no count for {name}")
        return self.instructions[name]

    # -- the run and the machine --

    def machine(self):
        c, l = self.cpuinfo, self.lscpu
        model = c.get("model name", l.get("Model name", "unknown processor"))
        cores = l.get("CPU(s)", "?")
        mhz = c.get("cpu MHz")
        clock = f", {float(mhz) / 1000:.2f} GHz" if mhz else ""
        caches = []
        for name, label in (("L1d", "L1d"), ("L2", "L2"), ("L3", "L3")):
            if name in self.caches:
                one, whole = self.caches[name]
                caches.append(f"{label} {kib(one)}" + ("" if one == whole else " per core"))
        cache_text = f" ({', '.join(caches)})" if caches else ""
        family = f"family {l['CPU family']} model {l['Model']}" if "CPU family" in l and "Model" in l else ""
        virtual = f", under {l['Hypervisor vendor']}" if "Hypervisor vendor" in l else ""
        flags = set(c.get("flags", "").split())
        vector = ", ".join(f for f in ("sse2", "ssse3", "avx2", "avx512f") if f in flags)
        return (
            f"{cores} logical processors of an {model}{clock}{cache_text}, {family}{virtual}; "
            f"vector extensions {vector or 'none'} (from `/proc/cpuinfo` and `lscpu`). "
            f"{self.run['os']}, {self.run['kernel']}; {self.run['compiler']}, release flags "
            f"`{self.run['flags']}`."
        )

    def pinned(self):
        cpu = self.run.get("cpu")
        return f"pinned to processor {cpu} (`taskset`)" if cpu else "on any processor (not pinned)"

    def fill_run(self):
        v = self.values
        v["machine"] = self.machine()
        v["repetitions"] = self.run["repetitions"]
        v["min_time"] = self.run["min_time"]
        v["pinned"] = self.pinned()
        v["commit"] = self.run["commit"]
        v["date"] = self.run["date"]
        v["load_before"] = self.run["load_before"]
        v["load_after"] = self.run["load_after"]
        v["seconds"] = self.run["seconds"]
        flags = set(self.cpuinfo.get("flags", "").split())
        v["utf32_form"] = next(
            (name for flag, name in (("avx2", "AVX2"), ("ssse3", "SSSE3"), ("sse2", "SSE2")) if flag in flags),
            "portable",
        )

    # -- 1. binding --

    def fill_binding(self):
        rows = []
        ratios = {}
        for key, label in (
            ("simhost_function", "the simulated host's `REALGetStringEncoding` (a handle lookup)"),
            ("empty_function", "an empty function (the binding's own cost alone)"),
        ):
            plain = self.t("bench64", f"BM_PlainPointer/{key}")
            bound = self.t("bench64", f"BM_BoundEntryPoint/{key}")
            ir_plain = self.ir(f"BM_PlainPointer/{key}")
            ir_bound = self.ir(f"BM_BoundEntryPoint/{key}")
            ratios[key] = (bound / plain, ir_bound / ir_plain)
            rows.append(
                f"| {label} | {time(plain)} | {time(bound)} "
                f"| {bold_if(ratio(bound, plain), key == 'simhost_function')} "
                f"| {ir_plain:.1f} vs {ir_bound:.1f} ({ir_bound / ir_plain:.2f}) |"
            )
        self.values["binding_table"] = "\n".join(rows)
        totals = []
        for key in ("heap_allocs", "plugin_blocks", "resolver_asks"):
            values = {
                self.counter("bench64", f"BM_BoundEntryPoint/{k}", key) for k in ("simhost_function", "empty_function")
            }
            totals.append(f"{key} {', '.join(count(x) for x in sorted(values))}")
        self.values["binding_counters"] = ", ".join(totals)
        time_ratio, ir_ratio = ratios["simhost_function"]
        met = time_ratio <= 1.10 and ir_ratio <= 1.10
        self.values["binding_verdict"] = (
            f"The goal is **{'met' if met else 'missed'}** for a host function that does real work "
            f"(time {time_ratio:.2f}, instructions {ir_ratio:.2f})."
        )
        extra = self.ir("BM_BoundEntryPoint/empty_function") - self.ir("BM_PlainPointer/empty_function")
        self.values["binding_extra"] = f"{extra:.1f}"

    # -- 2. diagnostic site --

    def fill_log(self):
        p = "bench64"
        without = self.t(p, "BM_WorkWithoutSite")
        off = self.t(p, "BM_WorkWithSiteOff")
        bare = self.t(p, "BM_BareWrite")
        rows = [
            f"| 16-byte fold without a site | {time(without)} | |",
            f"| the same with `if (debugEnabled()) debugMessage(...)`, switch off | {time(off)} | "
            f"ratio {bold_if(f'{off / without:.3f}', True)} |",
        ]
        for name, label in (
            ("BM_WorkWithSiteOn", 'switch on, short line "ZVK Debug: sum 1234567" (stderr to /dev/null)'),
            ("BM_DebugLogShortLine", "`debugLog` with %s %s %d %u %p"),
            ("BM_DebugMessageHostString", "host-string shape (an rbText on the stack for each line)"),
        ):
            line = self.t(p, name)
            rows.append(f"| {label} | {time(line)} | {1e3 / line:.2f} M lines/s |")
        rows.append(
            f"| reference: bare `write(2, ...)` of the same line | {time(bare)} | {1e3 / bare:.2f} M writes/s |"
        )
        self.values["log_table"] = "\n".join(rows)
        met = off / without <= 1.05
        ir_without, ir_off = self.ir("BM_WorkWithoutSite"), self.ir("BM_WorkWithSiteOff")
        self.values["log_verdict"] = (
            f"The goal is **{'met' if met else 'missed'}** ({off / without:.3f}). callgrind counts "
            f"{ir_without:.1f} instructions per fold without the site and {ir_off:.1f} with it "
            f"({ir_off / ir_without:.3f}); the difference is what the site adds."
        )
        counters = set()
        for name in ("BM_WorkWithSiteOn", "BM_DebugLogShortLine", "BM_DebugMessageHostString"):
            counters.add((self.counter(p, name, "heap_allocs"), self.counter(p, name, "plugin_blocks")))
        heap = ", ".join(sorted({count(h) for h, _ in counters}))
        blocks = ", ".join(sorted({count(b) for _, b in counters}))
        self.values["log_counters"] = f"heap_allocs is {heap} and plugin_blocks is {blocks}"
        self.values["log_write_share"] = f"{100 * bare / self.t(p, 'BM_WorkWithSiteOn'):.0f}%"

    # -- 3. 7-bit scan --

    def scan_table(self, p):
        rows = []
        for n in SIZES:
            memchr = self.t(p, f"BM_Memchr/{n}")
            scan = self.t(p, f"BM_IsSevenBit/{n}")
            build = self.t(p, f"BM_BuildUnicodeString/windows_latin1/{n}")
            utf8 = self.t(p, f"BM_BuildUnicodeString/utf8_unscanned/{n}")
            cstring = self.t(p, f"BM_CString2RB/{n}")
            strlen = self.t(p, f"BM_StrlenMemchr/{n}")
            accessor = self.t(p, f"BM_rbTextSevenBitFirstUse/{n}")
            rows.append(
                f"| {size(n)} | {time(memchr)} | {time(scan)} | {bold_if(ratio(scan, memchr), True)} | {time(build)} "
                f"| {ratio(build, memchr)} | {time(utf8)} | {time(cstring)} | {time(strlen)} "
                f"| {ratio(cstring, strlen)} | {time(accessor)} | {ratio(accessor, memchr)} |"
            )
        return "\n".join(rows)

    def fill_scan(self):
        for p in PRESETS:
            self.values[f"scan_table_{p}"] = self.scan_table(p)
        worst = {p: max(self.t(p, f"BM_IsSevenBit/{n}") / self.t(p, f"BM_Memchr/{n}") for n in SIZES) for p in PRESETS}
        missed = [p for p in PRESETS if worst[p] > 2.0]
        self.values["scan_verdict"] = (
            "The goal is **met on both builds** for the scan"
            if not missed
            else f"The goal is **missed** for the scan on {' and '.join(missed)}"
        ) + f" (the largest ratio: {worst['bench64']:.2f} on bench64, {worst['bench32']:.2f} on bench32)."
        self.values["scan_fixed_cost"] = ", ".join(
            f"{time(self.t(p, 'BM_BuildUnicodeString/utf8_unscanned/16'))} on {p}" for p in PRESETS
        )
        hosts = {
            p: self.t(p, "BM_rbTextSevenBitFirstUse/16") - self.t(p, "BM_IsSevenBit/16") for p in PRESETS
        }
        self.values["scan_accessor_fixed"] = ", ".join(f"{time(hosts[p])} on {p}" for p in PRESETS)

    # -- 4. rbText::getUTF8 --

    def fill_accessor(self):
        p = "bench64"
        repeated = [self.t(p, f"BM_rbTextSevenBitRepeated/{n}") for n in SIZES]
        self.values["accessor_repeated"] = span(repeated)
        first = []
        for key in ("plugin_blocks", "heap_allocs", "data_requests"):
            values = {count(self.counter(p, f"BM_rbTextSevenBitFirstUse/{n}", key)) for n in SIZES}
            first.append(f"{key} {', '.join(sorted(values))}")
        self.values["accessor_first_counters"] = ", ".join(first)
        requests = [self.counter(p, f"BM_rbTextNonASCII/{k}", "requests_per_accessor") for k in (1, 8)]
        self.values["accessor_requests"] = (
            f"{count(requests[0])} when `getUTF8` is called once, {count(requests[1])} when it is called 8 times"
        )
        self.values["accessor_non_ascii"] = (
            f"{time(self.t(p, 'BM_rbTextNonASCII/1'))} / {time(self.t(p, 'BM_rbTextNonASCII/8'))}"
        )

    # -- 5. UTF32ToUTF16 --

    def fill_utf32(self):
        mixes = (
            ("text_1_in_16_astral", "text: ASCII, Cyrillic and CJK, one astral code point in 16 at random"),
            ("worst_half_astral", "worst case: half astral at random"),
            ("bmp_only", "BMP only"),
        )
        rows = []
        for key, label in mixes:
            cells = []
            for p in PRESETS:
                t = self.t(p, f"BM_UTF32ToUTF16/{key}/1048576")
                r = t / self.t(p, "BM_Memcpy/1048576")
                cells.append(f"{time(t)} | {bold_if(f'{r:.1f}×', key == 'text_1_in_16_astral')}")
            rows.append(f"| {label} | {' | '.join(cells)} |")
        self.values["utf32_table"] = "\n".join(rows)
        self.values["utf32_memcpy"] = ", ".join(f"{time(self.t(p, 'BM_Memcpy/1048576'))} on {p}" for p in PRESETS)
        forms = []
        form_ratio = {}
        for key, label in (("avx2", "AVX2"), ("ssse3", "SSSE3"), ("sse2", "SSE2"), ("portable", "portable")):
            cells = []
            for p in PRESETS:
                r = self.t(p, f"BM_UTF32ToUTF16Form/{key}/text_1_in_16_astral/1048576") / self.t(p, "BM_Memcpy/1048576")
                form_ratio[(key, p)] = r
                cells.append(f"{r:.1f}×")
            chosen = " (chosen here)" if label == self.values["utf32_form"] else ""
            forms.append(f"| {label}{chosen} | {' | '.join(cells)} |")
        self.values["utf32_forms"] = "\n".join(forms)
        text = {
            p: self.t(p, "BM_UTF32ToUTF16/text_1_in_16_astral/1048576") / self.t(p, "BM_Memcpy/1048576")
            for p in PRESETS
        }
        missed = [p for p in PRESETS if text[p] > 4.0]
        self.values["utf32_verdict"] = (
            f"The goal is **{'met' if not missed else 'missed'}**"
            + (" on both builds" if not missed else f" on {' and '.join(missed)}")
            + f" on this processor ({self.values['utf32_form']} form)."
        )
        ssse3 = [form_ratio[("ssse3", p)] for p in PRESETS]
        self.values["utf32_ssse3"] = (
            f"{'met' if max(ssse3) <= 4.0 else 'missed'} ({min(ssse3):.1f}× to {max(ssse3):.1f}×)"
        )
        blocks = [
            count(self.counter("bench64", f"BM_BuildUTF32BeforeHost2013/{n}", "plugin_blocks_per_call"))
            for n in (16, 199, 200)
        ]
        self.values["utf32_blocks"] = f"{blocks[0]} for 16 and {blocks[1]} for 199 code points, and {blocks[2]} for 200"

    # -- 6. start-up --

    def fill_startup(self):
        rows = []
        shares = []
        for key, label in VERSIONS:
            lean_name, sim_name = f"BM_StartUp/host_{key}", f"BM_StartUpSimulatedHost/host_{key}"
            lean, sim = self.t("bench64", lean_name), self.t("bench64", sim_name)
            ir_lean, ir_sim = self.ir(lean_name), self.ir(sim_name)
            heap_lean = self.counter("bench64", lean_name, "heap_allocs")
            heap_sim = self.counter("bench64", sim_name, "heap_allocs")
            blocks = self.counter("bench64", lean_name, "plugin_blocks")
            registrations = self.counter("bench64", lean_name, "registrations")
            shares.append(1 - ir_lean / ir_sim)
            rows.append(
                f"| {label} | **{time(lean)}** | {time(sim)} | {time(sim - lean)} | {count(blocks)} "
                f"| **{count(heap_lean)}** | {count(heap_sim)} | **{ir_lean:,.0f}** | {ir_sim:,.0f} "
                f"| {count(registrations)} |"
            )
        self.values["startup_table"] = "\n".join(rows)
        others = []
        for p in PRESETS:
            for key, _ in VERSIONS:
                name = f"BM_StartUp/host_{key}"
                others.append(count(self.counter(p, name, "heap_allocs") - self.counter(p, name, "plugin_blocks")))
        if set(others) == {"0"}:
            self.values["startup_heap"] = (
                "The plug-in's heap allocations are its blocks (the lean host's allocator is `calloc`): "
                "it takes nothing else from the heap while it starts, on either build."
            )
        else:
            self.values["startup_heap"] = (
                "Besides its blocks, the plug-in took "
                f"{', '.join(others)} heap allocations (bench64 then bench32, host 2012.0, 2013.0, 3000.0)."
            )
        self.values["startup_share"] = f"{100 * min(shares):.0f}% to {100 * max(shares):.0f}%"
        rows32 = []
        for key, label in VERSIONS:
            lean = self.t("bench32", f"BM_StartUp/host_{key}")
            sim = self.t("bench32", f"BM_StartUpSimulatedHost/host_{key}")
            heap = self.counter("bench32", f"BM_StartUp/host_{key}", "heap_allocs")
            rows32.append(f"| {label} | **{time(lean)}** | {time(sim)} | {count(heap)} |")
        self.values["startup_table_bench32"] = "\n".join(rows32)

    # -- 7. idle time, a steady call per source --

    def syscalls(self, p, name):
        return count(self.counter(p, f"{name}/real_time", "syscalls"))

    def calls_of(self, p, name):
        """"poll 1, recv 2, ..." for the system calls counted per call."""
        entry = self.get(p, f"{name}/real_time")
        kinds = (
            "poll", "ppoll", "read", "write", "readv", "writev", "recv", "send", "recvmsg", "sendmsg",
            "sigprocmask", "pthread_sigmask", "sigpending", "sigtimedwait",
        )
        shown = [f"{k} {count(entry[k])}" for k in kinds if k in entry and entry[k] > 0]
        return ", ".join(shown) or "none"

    def fill_idle(self):
        # GNOME's answer crosses the bus daemon twice, so its goal is measured
        # against one call through the same daemon made by sd-bus; the
        # hand-written call and the bare round trip stay beside it.
        bus_rows, x_rows, compositor_rows = [], [], []
        gnome_ratio, x_ratio, compositor_ratio, compositor_calls = {}, {}, {}, {}
        for p in PRESETS:
            trip = self.t(p, "BM_UnixRoundTrip/real_time")
            bus = self.t(p, "BM_BusRoundTrip/real_time")
            sdbus = self.t(p, "BM_SdBusCall/real_time")
            gnome = self.t(p, "BM_IdleTimeGnome/real_time")
            gnome_ratio[p] = gnome / sdbus
            bus_rows.append(
                f"| {p} | {time(trip)} | {time(bus)} | {time(sdbus)} | {time(gnome)} "
                f"| {bold_if(ratio(gnome, sdbus), True)} | {ratio(gnome, bus)} | {ratio(gnome, trip)} "
                f"| {self.syscalls(p, 'BM_UnixRoundTrip')} | {self.syscalls(p, 'BM_BusRoundTrip')} "
                f"| {self.syscalls(p, 'BM_SdBusCall')} | {self.syscalls(p, 'BM_IdleTimeGnome')} |"
            )
            xcb = self.t(p, "BM_XcbScreenSaver/real_time")
            x = self.t(p, "BM_IdleTimeX/real_time")
            x_ratio[p] = x / xcb
            x_rows.append(
                f"| {p} | {time(xcb)} | {time(x)} | {bold_if(ratio(x, xcb), True)} "
                f"| {self.syscalls(p, 'BM_XcbScreenSaver')} | {self.syscalls(p, 'BM_IdleTimeX')} |"
            )
            clock = self.t(p, "BM_ClockGettime/real_time")
            compositor = self.t(p, "BM_IdleTimeCompositor/real_time")
            compositor_ratio[p] = compositor / clock
            name = "BM_IdleTimeCompositor/real_time"
            compositor_calls[p] = self.counter(p, name, "syscalls")
            compositor_rows.append(
                f"| {p} | {time(clock)} | {time(compositor)} | {bold_if(ratio(compositor, clock), True)} "
                f"| {count(self.counter(p, name, 'io_calls'))} | {count(self.counter(p, name, 'signal_calls'))} "
                f"| **{count(compositor_calls[p])}** |"
            )
        self.values["idle_bus_table"] = "\n".join(bus_rows)
        self.values["idle_x_table"] = "\n".join(x_rows)
        self.values["idle_compositor_table"] = "\n".join(compositor_rows)
        self.values["idle_calls"] = "; ".join(
            f"{label} {self.calls_of('bench64', name)}"
            for name, label in (
                ("BM_UnixRoundTrip", "the round trip"),
                ("BM_BusRoundTrip", "the hand-written bus call"),
                ("BM_SdBusCall", "sd-bus"),
                ("BM_IdleTimeGnome", "GNOME's call"),
                ("BM_XcbScreenSaver", "xcb"),
                ("BM_IdleTimeX", "the X call"),
                ("BM_IdleTimeCompositor", "the compositor's call"),
            )
        )

        def verdict(met):
            return "met" if met else "missed"

        def each(ratios):
            return ", ".join(f"{p} {ratios[p]:.2f}×" for p in PRESETS)

        self.values["idle_verdict"] = (
            f"GNOME's goal (≤ 1.0× sd-bus) is **{verdict(all(r <= 1.0 for r in gnome_ratio.values()))}** "
            f"({each(gnome_ratio)}); X's (level with libxcb, ≤ 1.1×) is "
            f"**{verdict(all(r <= 1.1 for r in x_ratio.values()))}** ({each(x_ratio)}); the compositor's "
            f"(≤ 2× a read of the clock, no system call) is "
            f"**{verdict(all(r <= 2.0 for r in compositor_ratio.values()) and all(c == 0 for c in compositor_calls.values()))}** "
            f"({each(compositor_ratio)}; system calls "
            f"{', '.join(f'{p} {count(compositor_calls[p])}' for p in PRESETS)})."
        )

    # -- 8. calls from many threads, and fork among them --

    def fill_contention(self):
        rows = []
        worst = {}
        for p in PRESETS:
            for delay, label in ((0, "at once"), (140, "140 ms late")):
                for threads in (1, 4, 16):
                    name = f"BM_IdleTimeContention/delay_ms:{delay}/real_time/threads:{threads}"
                    p99 = self.counter(p, name, "p99_ms")
                    longest = self.most(p, name, "max_ms")
                    worst[(p, label, threads)] = p99
                    rows.append(
                        f"| {p} | {label} | {threads} | {time(self.counter(p, name, 'p50_ms') * 1e6)} "
                        f"| {bold_if(time(p99 * 1e6), delay == 140)} | {time(longest * 1e6)} "
                        f"| {count(self.counter(p, name, 'calls'))} | {count(self.most(p, name, 'unknown'))} |"
                    )
        self.values["contention_table"] = "\n".join(rows)
        fork_rows = []
        forks = {}
        for p in PRESETS:
            name = "BM_ForkWhileCalling/manual_time"
            forks[p] = self.most(p, name, "fork_max_ms")
            fork_rows.append(
                f"| {p} | {time(self.counter(p, name, 'fork_p50_ms') * 1e6)} | **{time(forks[p] * 1e6)}** "
                f"| {time(self.most(p, name, 'reaped_max_ms') * 1e6)} "
                f"| {time(self.counter(p, name, 'callers_p99_ms') * 1e6)} "
                f"| {time(self.most(p, name, 'callers_max_ms') * 1e6)} "
                f"| {count(self.most(p, name, 'callers_unknown'))} |"
            )
        self.values["fork_table"] = "\n".join(fork_rows)
        over = [f"{p}, {label}, {t} threads: {time(v * 1e6)}" for (p, label, t), v in worst.items() if v > 150.0]
        self.values["contention_verdict"] = (
            "The goal for calls (p99 within the 150 ms budget at every thread count) is "
            + (f"**missed** ({', '.join(over)})" if over else "**met**")
            + "; the fork's (the longest fork ≤ 5 ms) is "
            + f"**{'met' if all(f <= 5.0 for f in forks.values()) else 'missed'}** "
            + f"({', '.join(f'{p} {time(forks[p] * 1e6)}' for p in PRESETS)})."
        )

    def fill(self):
        self.fill_run()
        self.fill_binding()
        self.fill_log()
        self.fill_scan()
        self.fill_accessor()
        self.fill_utf32()
        self.fill_startup()
        self.fill_idle()
        self.fill_contention()
        return self.values


def main():
    if len(sys.argv) != 3:
        fail("usage: report.py RUN_FOLDER TEMPLATE")
    values = Report(Path(sys.argv[1])).fill()
    template = Path(sys.argv[2]).read_text()

    def replace(match):
        name = match.group(1)
        if name not in values:
            fail(f"the template names {{{{{name}}}}}, which no part fills")
        return str(values[name])

    sys.stdout.write(re.sub(r"\{\{([a-z0-9_]+)\}\}", replace, template))


if __name__ == "__main__":
    main()
