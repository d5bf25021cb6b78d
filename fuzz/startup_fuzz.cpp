// Start-up and one call of every member on a fresh load of the built plug-in,
// with a random subset of the host's entry points, any host version, one
// failing allocation and the log on or off. The host must see no protocol
// fault and get back every reference (unless it lacks one half of a
// reference pair, which no plug-in can balance), and the members must be
// callable as registered.
#include "fuzz/fuzz_host.h"
#include "tests/reliability/member_sweep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::uint32_t missingMask = in.word();
    std::optional<double> version = fuzz::hostVersion(in.byte());
    std::uint8_t failAt = in.byte();
    std::uint8_t flags = in.byte();

    reliability::HostSetup setup;
    setup.pluginPath = KORVAT_FUZZ_PLUGIN_PATH;
    setup.version = version;
    setup.captureLog = false;
    setup.failAllocation = failAt % 64;
    setup.sweepOptions.debugging = flags & 1;
    const std::vector<std::string>& names = simhost::entryPointNames();
    for (std::size_t i = 0; i < names.size() && i < 32; ++i)
        if (missingMask & (1u << i)) setup.missing.insert(names[i]);
    bool pairBroken = false;
    for (const char* name : {"REALLockString", "REALUnlockString", "REALLockObject", "REALUnlockObject"})
        pairBroken = pairBroken || setup.missing.count(name);

    reliability::HostRun run = reliability::runHost(setup);
    fuzz::check(run.loaded, "cannot load " + setup.pluginPath + ": " + run.error);
    std::string problems;
    for (const std::string& p : run.sweep.problems) problems += p + "\n";
    fuzz::check(problems.empty(), "sweep problems:\n" + problems);
    if (!pairBroken) fuzz::check(run.balance.empty(), "host not balanced:\n" + run.balance);
    return 0;
}
