// Shared by the runtime layer's unit tests: an in-process host scenario at a
// chosen host version, strings the test makes (given back before the balance
// check), entry points a test answers itself, and the texts of expected lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/binding.h"
#include "host/startup.h"
#include "runtime/log.h"
#include "tests/support/fixture.h"
#include "tests/support/text_helpers.h"

namespace korvat::testing {

// Text in the machine's 16- and 32-bit units, as bytes.
inline std::string utf16(std::initializer_list<std::uint16_t> units) {
    std::string bytes(units.size() * 2, '\0');
    std::size_t i = 0;
    for (std::uint16_t u : units) std::memcpy(&bytes[2 * i++], &u, 2);
    return bytes;
}

inline std::string utf32(std::initializer_list<std::uint32_t> points) {
    std::string bytes(points.size() * 4, '\0');
    std::size_t i = 0;
    for (std::uint32_t c : points) std::memcpy(&bytes[4 * i++], &c, 4);
    return bytes;
}

// The simulated host's own entry point, for overrides that forward to it
// (asked without leaving a trace in the host's resolver log).
template <typename Function>
Function hostEntry(const char* name) {
    simhost::SimHost* h = simhost::SimHost::current();
    std::vector<std::string> log = h->resolverLog;
    void* address = simhost::SimHost::resolve(name);
    h->resolverLog = log;
    return reinterpret_cast<Function>(address);
}

class RuntimeTest : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        useVersion(2021.03);
    }

    void TearDown() override {
        for (HostString s : made_) host().release(s);
        made_.clear();
        overrides().clear();
        EXPECT_TRUE(platform().outstanding.empty()) << platform().outstanding.size() << " block(s) not given back";
        InProcessTest::TearDown();
    }

    // A fresh scenario whose host reports version; the binding asks our resolver.
    void useVersion(double version) {
        useHost(version);
        hostVersion = version;
        host::setResolver(&RuntimeTest::resolve);
    }

    // A host string the test owns for the whole test.
    HostString make(std::string_view bytes, TextEncoding encoding) {
        HostString s = host().makeString(bytes, encoding);
        made_.push_back(s);
        return s;
    }

    // Answers name with address instead of the simulated host's entry point.
    // The name is still put to the host's resolver, so its log shows the ask.
    static void override(const std::string& name, void* address) { overrides()[name] = address; }

    static void* resolve(const char* name) {
        void* address = simhost::SimHost::resolve(name);
        auto it = overrides().find(name);
        return it == overrides().end() ? address : it->second;
    }

    // The text of a result string; gives the caller's reference back.
    std::string takeText(HostString s) {
        std::string text = host().textOf(s);
        if (s) host().release(s);
        return text;
    }

private:
    static std::map<std::string, void*>& overrides() {
        static std::map<std::string, void*> table;
        return table;
    }
    std::vector<HostString> made_;
};

}  // namespace korvat::testing
