/*
 * Sets up the process-wide state the plug-in code runs on for one simulated host: binding, debug
 * switch, platform control and version. Strings made through string() collect in own_ until
 * checkBalance or the destructor releases them. The free functions set iteration counts and make
 * repeatable text.
 */
#include "bench/bench_support.h"

#include <cstdlib>

#include "host/binding.h"
#include "host/startup.h"
#include "platform/control.h"
#include "runtime/log.h"

namespace bench {

BenchHost::BenchHost(double version) : host(version) {
    korvat::host::resetBinding();
    korvat::setDebugging(0);
    table_ = platform.table();
    KorvatSetPlatformControl(&table_);
    korvat::host::setResolver(host.resolver());
    korvat::hostVersion = version;
}

// Clears the globals whichever host set them, so an older host must go before the next is made, as
// in runRecycled.
BenchHost::~BenchHost() {
    for (HostString s : own_) host.release(s);
    KorvatSetPlatformControl(nullptr);
    korvat::host::resetBinding();
    korvat::setDebugging(0);
}

HostString BenchHost::string(std::string_view bytes, korvat::TextEncoding encoding) {
    HostString s = host.makeString(bytes, encoding);
    own_.push_back(s);
    return s;
}

void BenchHost::checkBalance(benchmark::State& state) {
    for (HostString s : own_) host.release(s);
    // Emptied so that the destructor does not release them again.
    own_.clear();
    host.clearRaised();
    std::string report = host.balanceReport();
    if (!report.empty()) state.SkipWithError(("host not balanced: " + report).c_str());
}

void iterationsFromEnvironmentOr(benchmark::internal::Benchmark* benchmark, benchmark::IterationCount fallback) {
    benchmark::IterationCount n = fallback;
    // Text that is not a number parses as 0, which leaves the count to the library even when a
    // fallback was given.
    if (const char* text = std::getenv("KORVAT_BENCH_ITERATIONS")) n = std::strtoll(text, nullptr, 10);
    if (n > 0) benchmark->Iterations(n);
}

void iterationsFromEnvironment(benchmark::internal::Benchmark* benchmark) { iterationsFromEnvironmentOr(benchmark, 0); }

std::string sevenBitText(std::size_t bytes) {
    std::string text(bytes, ' ');
    std::uint32_t x = 12345;
    for (auto& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(0x20 + (x >> 16) % 0x5F);  // printable 7-bit
    }
    return text;
}

}  // namespace bench
