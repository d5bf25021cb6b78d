// Text paths against their limits:
//  - the 7-bit scan of REALBuildUnicodeString / CString2RB and of the text
//    accessor's checkASCII, against memchr over the same bytes (the limit is
//    memory bandwidth);
//  - rbText::getUTF8: 7-bit text costs the one scan and nothing per byte
//    after it; non-ASCII text costs one host request per accessor;
//  - UTF32ToUTF16 over 1 MiB of mixed BMP and astral code points, against
//    memcpy of the same input; and the local buffer below 200 code points.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/heap_counter.h"
#include "host/binding.h"
#include "host/encodings.h"
#include "runtime/host_strings.h"
#include "runtime/rb_text.h"
#include "runtime/seven_bit.h"
#include "runtime/text_blocks.h"

namespace {

using namespace korvat;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

void scanSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t size : {std::int64_t{16}, KiB, 64 * KiB, MiB}) b->Arg(size);
}

// Input kept apart from the simulated host's own copies, one per size.
const std::string& sevenBit(std::int64_t size) {
    static std::vector<std::pair<std::int64_t, std::string>> cache;
    for (auto& [s, text] : cache)
        if (s == size) return text;
    cache.emplace_back(size, bench::sevenBitText(static_cast<std::size_t>(size)));
    return cache.back().second;
}

void bytesCounter(benchmark::State& state, std::int64_t size) { state.SetBytesProcessed(state.iterations() * size); }

// ---- the reference ----

void BM_Memchr(benchmark::State& state) {
    const std::string& text = sevenBit(state.range(0));
    for (auto _ : state) {
        const char* p = text.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(std::memchr(p, 0x80, text.size()));
    }
    bytesCounter(state, state.range(0));
}
BENCHMARK(BM_Memchr)->Apply(scanSizes);

// CString2RB first measures its text; strlen then memchr is its reference.
void BM_StrlenMemchr(benchmark::State& state) {
    const std::string& text = sevenBit(state.range(0));
    for (auto _ : state) {
        const char* p = text.c_str();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(std::memchr(p, 0x80, std::strlen(p)));
    }
    bytesCounter(state, state.range(0));
}
BENCHMARK(BM_StrlenMemchr)->Apply(scanSizes);

// The scan alone, as string construction and the accessor call it (on 32-bit
// x86 this includes the check of the processor's SSE2, made once).
void BM_IsSevenBit(benchmark::State& state) {
    const std::string& text = sevenBit(state.range(0));
    for (auto _ : state) {
        const char* p = text.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(isSevenBit(p, text.size()));
    }
    bytesCounter(state, state.range(0));
}
BENCHMARK(BM_IsSevenBit)->Apply(scanSizes);

// ---- REALBuildUnicodeString and CString2RB ----
//
// The simulated host copies every string it builds, which would hide the scan
// behind a copy of the same size: here "REALBuildStringWithEncoding" answers
// with one fixed handle and remembers the encoding, so what is timed is the
// plug-in's dispatch and scan alone. Every other entry is the simulated host's.

HostString const stubString = reinterpret_cast<HostString>(std::uintptr_t{0x5EED0});
TextEncoding stubEncoding = 0;
extern "C" HostString stubBuild(const char*, std::int32_t, TextEncoding encoding) {
    stubEncoding = encoding;
    return stubString;
}
void* resolveWithStubBuild(const char* name) {
    if (std::string_view(name) == "REALBuildStringWithEncoding") return reinterpret_cast<void*>(&stubBuild);
    return simhost::SimHost::resolve(name);
}

void BM_BuildUnicodeString(benchmark::State& state, TextEncoding encoding) {
    bench::BenchHost host;
    host::setResolver(&resolveWithStubBuild);
    const std::string& text = sevenBit(state.range(0));
    for (auto _ : state) {
        const char* p = text.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(REALBuildUnicodeString(p, static_cast<std::int64_t>(text.size()), encoding));
    }
    if (stubEncoding != kREALTextEncodingASCII && encoding == kREALTextEncodingWindowsLatin1)
        state.SkipWithError("7-bit Windows Latin-1 was not tagged ASCII");
    bytesCounter(state, state.range(0));
    host.checkBalance(state);
}
// Windows Latin-1 is scanned; UTF-8 is not (the dispatch alone).
BENCHMARK_CAPTURE(BM_BuildUnicodeString, windows_latin1, kREALTextEncodingWindowsLatin1)->Apply(scanSizes);
BENCHMARK_CAPTURE(BM_BuildUnicodeString, utf8_unscanned, kREALTextEncodingUTF8)->Apply(scanSizes);

void BM_CString2RB(benchmark::State& state) {
    bench::BenchHost host;
    host::setResolver(&resolveWithStubBuild);
    const std::string& text = sevenBit(state.range(0));
    for (auto _ : state) {
        const char* p = text.c_str();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(CString2RB(p, kREALTextEncodingWindowsLatin1));
    }
    bytesCounter(state, state.range(0));
    host.checkBalance(state);
}
BENCHMARK(BM_CString2RB)->Apply(scanSizes);

// ---- rbText ----

// An accessor over 7-bit Windows Latin-1 text: construction, the first
// getUTF8 (which runs checkASCII) and destruction, against the simulated host.
// The text must be the string's own bytes: no block, no host data request.
void BM_rbTextSevenBitFirstUse(benchmark::State& state) {
    bench::BenchHost host;
    HostString s = host.string(sevenBit(state.range(0)), kREALTextEncodingWindowsLatin1);
    const char* own = host::StringGetCString(s, nullptr);
    rbText(s).getUTF8();  // binds the entry points (the host logs its lookups)
    std::uint64_t heap = bench::heapAllocations();
    bool shared = true;
    for (auto _ : state) {
        rbText text(s);
        const char* utf8 = text.getUTF8();
        benchmark::DoNotOptimize(utf8);
        shared &= utf8 == own;
    }
    if (!shared) state.SkipWithError("7-bit text was not the string's own bytes");
    state.counters["heap_allocs"] = static_cast<double>(bench::heapAllocations() - heap);
    state.counters["plugin_blocks"] = static_cast<double>(host.platform.allocations);
    state.counters["data_requests"] = static_cast<double>(host.host.stringData.size());
    bytesCounter(state, state.range(0));
    host.checkBalance(state);
}
BENCHMARK(BM_rbTextSevenBitFirstUse)->Apply(scanSizes);

// getUTF8 on an accessor whose form is fetched: one comparison and one load,
// whatever the length.
void BM_rbTextSevenBitRepeated(benchmark::State& state) {
    bench::BenchHost host;
    HostString s = host.string(sevenBit(state.range(0)), kREALTextEncodingWindowsLatin1);
    {
        rbText text(s);
        text.getUTF8();
        for (auto _ : state) {
            benchmark::DoNotOptimize(&text);
            benchmark::DoNotOptimize(text.getUTF8());
        }
    }
    host.checkBalance(state);
}
BENCHMARK(BM_rbTextSevenBitRepeated)->Apply(scanSizes);

// Non-ASCII text: the host converts it once per accessor, however often the
// text is asked for.
void BM_rbTextNonASCII(benchmark::State& state) {
    const int asks = static_cast<int>(state.range(0));
    std::int64_t accessors = 0, requests = 0;
    bench::runRecycled(state, 2021.03, 4096, [&](bench::BenchHost& host) {
        HostString s = host.string("Gr\xfc\xdf Gott, caf\xe9", kREALTextEncodingWindowsLatin1);
        std::size_t before = host.host.stringData.size();
        {
            rbText text(s);
            for (int i = 0; i < asks; ++i) benchmark::DoNotOptimize(text.getUTF8());
        }
        requests += static_cast<std::int64_t>(host.host.stringData.size() - before);
        ++accessors;
    });
    state.counters["requests_per_accessor"] = accessors ? static_cast<double>(requests) / accessors : 0.0;
}
BENCHMARK(BM_rbTextNonASCII)->Arg(1)->Arg(8);

// ---- UTF32ToUTF16 ----

// Text as it comes: runs of Latin, Cyrillic and CJK with an emoji or another
// astral code point about one in sixteen, at pseudo-random places; or, as the
// worst case, half astral at random.
std::vector<std::uint32_t> mixedCodePoints(std::size_t count, unsigned astralInSixteen) {
    std::vector<std::uint32_t> cps(count);
    std::uint32_t x = 2463534242u;
    for (auto& c : cps) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        unsigned pick = x & 15;
        std::uint32_t r = x >> 8;
        if (pick < astralInSixteen)
            c = 0x1F300 + r % 0x300;  // pictographs
        else if (pick < 10)
            c = 0x20 + r % 0x5F;  // ASCII
        else if (pick < 13)
            c = 0x410 + r % 0x40;  // Cyrillic
        else
            c = 0x4E00 + r % 0x5000;  // CJK
    }
    return cps;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint32_t> source = mixedCodePoints(static_cast<std::size_t>(state.range(0)) / 4, 1);
    std::vector<std::uint32_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * 4);
        benchmark::ClobberMemory();
    }
    bytesCounter(state, state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(MiB);

void BM_UTF32ToUTF16(benchmark::State& state, unsigned astralInSixteen) {
    std::vector<std::uint32_t> source = mixedCodePoints(static_cast<std::size_t>(state.range(0)) / 4, astralInSixteen);
    std::vector<std::uint16_t> target(2 * source.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UTF32ToUTF16(source.data(), static_cast<std::int32_t>(source.size()), target.data()));
        benchmark::ClobberMemory();
    }
    bytesCounter(state, state.range(0));
}
BENCHMARK_CAPTURE(BM_UTF32ToUTF16, text_1_in_16_astral, 1u)->Arg(MiB);
BENCHMARK_CAPTURE(BM_UTF32ToUTF16, worst_half_astral, 8u)->Arg(MiB);
BENCHMARK_CAPTURE(BM_UTF32ToUTF16, bmp_only, 0u)->Arg(MiB);

// Each form on its own, for comparison with the one the plug-in picks.
void BM_UTF32ToUTF16Form(benchmark::State& state, const text_blocks::ConversionForm* form, unsigned astralInSixteen) {
    std::vector<std::uint32_t> source = mixedCodePoints(static_cast<std::size_t>(state.range(0)) / 4, astralInSixteen);
    std::vector<std::uint16_t> target(2 * source.size() + 1);
    if (!form->runsHere()) state.SkipWithError("this processor lacks what the form needs");
    for (auto _ : state) {
        benchmark::DoNotOptimize(form->convert(source.data(), static_cast<std::int32_t>(source.size()), target.data()));
        benchmark::ClobberMemory();
    }
    bytesCounter(state, state.range(0));
}

const bool conversionFormsRegistered = [] {
    const std::pair<const char*, unsigned> mixes[] = {
        {"text_1_in_16_astral", 1u}, {"worst_half_astral", 8u}, {"bmp_only", 0u}};
    for (const text_blocks::ConversionForm& form : text_blocks::conversionForms)
        for (const auto& [mix, astral] : mixes)
            benchmark::RegisterBenchmark((std::string("BM_UTF32ToUTF16Form/") + form.name + "/" + mix).c_str(),
                                         BM_UTF32ToUTF16Form, &form, astral)
                ->Arg(MiB);
    return true;
}();

// The UTF-32 step before host 2013.0: fewer than 200 code points convert on
// the stack, 200 and more take one block, given back before the call returns.
void BM_BuildUTF32BeforeHost2013(benchmark::State& state) {
    const std::size_t codePoints = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint32_t> source = mixedCodePoints(codePoints, 1);
    std::int64_t blocks = 0, calls = 0;
    bench::runRecycled(state, 2012.5, 2048, [&](bench::BenchHost& host) {
        std::int64_t before = host.platform.allocations;
        HostString s =
            REALBuildUnicodeString(source.data(), static_cast<std::int64_t>(codePoints * 4), kREALTextEncodingUTF32);
        blocks += host.platform.allocations - before;
        ++calls;
        if (s) host::REALUnlockString(s);
        if (!host.platform.outstanding.empty()) state.SkipWithError("a conversion block was kept");
    });
    state.counters["plugin_blocks_per_call"] = calls ? static_cast<double>(blocks) / calls : 0.0;
}
BENCHMARK(BM_BuildUTF32BeforeHost2013)->Arg(16)->Arg(199)->Arg(200);

}  // namespace
