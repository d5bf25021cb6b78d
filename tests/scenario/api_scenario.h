// A fresh load of the built plug-in, started up against a simulated host
// that has the FolderItem class, with the plug-in's API callable the way a
// host program reaches it. The test ends by giving back what the host program
// held and checking that the plug-in gave back every reference it took.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/widths.h"
#include "simhost/folder_item.h"
#include "simhost/plugin_classes.h"
#include "tests/support/fixture.h"
#include "tests/support/text_helpers.h"

namespace korvat::apitest {

using testing::pointerText;

// The module that carries the Debugging property on hosts from 2013.0 to 3000.0.
inline constexpr const char* kGlobalsModule = "KorvatGlobalsZVK";

// What differs between the widths as the host sees them: in a 64-bit build the
// instance data's Integers and handles take 8 bytes each, natural alignment.
constexpr int byWidth(int bits32, int bits64) { return korvat::kWidth64 ? bits64 : bits32; }

class LoadedApiTest : public ::testing::Test {
protected:
    // Loads the binary for a host of this version; configure runs before start-up.
    void start(std::optional<double> version) {
        scenario = std::make_unique<testing::HostScenario>(version);
        folderItems = std::make_unique<simhost::FolderItemHost>(scenario->host);
        plugin = std::make_unique<testing::LoadedPlugin>(*scenario);
        ASSERT_TRUE(plugin->loaded()) << plugin->library.error();
        if (beforeStartUp) beforeStartUp(scenario->host);
        plugin->startUp();
        api = std::make_unique<simhost::PluginApi>(scenario->host);
    }

    void TearDown() override {
        if (!scenario) return;
        // Everything is given back while the library is still loaded: the last
        // release of an instance runs the plug-in's destructor.
        for (HostObject o : heldObjects) simhost().release(o);
        for (HostString s : heldStrings) simhost().release(s);
        api.reset();
        EXPECT_EQ(scenario->balanceReport(), "") << "the host is not balanced";
        plugin.reset();
        folderItems.reset();
        scenario.reset();
    }

    simhost::SimHost& simhost() { return scenario->host; }

    // References the host program holds, given back at the end of the test.
    HostObject hold(HostObject o) {
        if (o) heldObjects.push_back(o);
        return o;
    }
    HostString text(const std::string& bytes) {
        HostString s = simhost().makeString(bytes, 0x08000100u);
        heldStrings.push_back(s);
        return s;
    }

    void setDebugging(bool on) { ASSERT_TRUE(api->setModuleProperty(kGlobalsModule, "Debugging", simhost::word(on))); }

    std::function<void(simhost::SimHost&)> beforeStartUp;
    std::unique_ptr<testing::HostScenario> scenario;
    std::unique_ptr<simhost::FolderItemHost> folderItems;
    std::unique_ptr<testing::LoadedPlugin> plugin;
    std::unique_ptr<simhost::PluginApi> api;
    std::vector<HostObject> heldObjects;
    std::vector<HostString> heldStrings;
};

}  // namespace korvat::apitest
