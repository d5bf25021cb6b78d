// What a host of each version receives of the API, as the simulated host
// decoded it from a fresh load of the built binary.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "definitions/records.h"
#include "tests/scenario/api_scenario.h"

namespace korvat::apitest {
namespace {

using simhost::DecodedMethod;
using simhost::Registration;
using simhost::RegistrationKind;

// Starts the built plug-in under twelve simulated host settings and compares what each host
// decoded with tables written out here. The tables hold declarations, flags, sizes and member
// counts. The fixture turns the host version into the form those entries should take: separate
// registrations and class extensions, or modules whose methods carry an extends parameter. Every
// test gets its own load through SetUp and then inspects the finished registrations. The tests
// share the fixture's version predicates, so moving a threshold there shifts the expectations of
// several tests at once.
struct GlobalEntry {
    // Compared character for character, so the uneven capitals in the table ("as String" beside
    // "as string") must stay as the plug-in spells them.
    const char* declaration;
    // The word before any host-dependent change: adapted() is applied first, then 0x10 is added
    // where the methods travel in a module.
    std::uint32_t flags;
    bool deprecated;
};

// The global methods in registration order, flags as stored.
const std::vector<GlobalEntry> kGlobals = {
    {"MacMountServerVolumeZVK(URL as string, MountDir as String, User as String, Password as String, byref Disk as "
     "FolderItem, flags as Integer) as Integer",
     4, false},
    {"MacUnmountVolumeZVK(volume as folderItem, Force as Boolean, byref dissenter as Integer) as Integer", 4, false},
    {"MacGlobalIdleTimeZVK as UInt64", 0x200, false},
    {"GlobalIdleTimeZVK as double", 0x308, false},
    {"EnableScreenUpdatesZVK", 0x200, false},
    {"DisableScreenUpdatesZVK", 0x200, false},
    {"PathToFolderItemZVK(path as string) as folderitem", 4, false},
    {"FolderItemToPathZVK(file as folderitem) as string", 4, false},
    {"CurrentAppearanceThemeZVK as String", 0x200, false},
    {"CGSessionZVK as CGSessionZVK", 4, false},
    {"ShowCharacterPaletteZVK", 0x200, false},
    {"StartDictationZVK", 0x200, false},
    {"RunningOnCarbonXZVK as boolean", 0x200, false},
    {"OpenKorvatPreferencesPaneZVK(name as string) as integer", 0x200, false},
    {"GetSystemUIModeZVK as integer", 0x200, false},
    {"GetSystemUIModeOptionsZVK as integer", 0x200, false},
    {"SetSystemUIModeZVK(mode as integer, Options as integer)", 0x200, false},
    {"GetHelpTagDelayZVK as integer", 0x200, true},
    {"SetHelpTagDelayZVK(value as integer)", 0x200, true},
    {"GetHelpTagDisplayedZVK as boolean", 0x200, true},
    {"SetHelpTagDisplayedZVK(value as boolean)", 0x200, true},
    {"NewFolderItemFromAbsolutePathZVK(AbsolutePath as string) as FolderItem", 4, false},
};

// Serves both Window and DesktopWindow, so a method added for one is expected on the other as
// well.
const std::vector<std::string> kWindowMethods = {
    "UpdateNowZVK",
    "UpdateNowRectZVK(left as integer, top as integer, width as integer, height as integer)",
    "InvalidateShadowZVK",
};

// Positions matter: the alias checks take index 1 (UnixpathZVK) and index 3 (AbsolutePathZVK) as
// the functions that NativePath and AbsolutePath must share.
const std::vector<std::string> kFolderItemFirstFour = {
    "VolumeSupportsHugeFilesZVK as Integer",
    "UnixpathZVK as string",
    "PermissionsZVK(OldWay as boolean) as PermissionsZVK",
    "AbsolutePathZVK as string",
};

// The expected outline of one class record. The rows of kClasses stand in registration order,
// because the order test walks them to build the start of its expected list.
struct ClassShape {
    const char* name;
    std::int32_t dataSize;  // as registered
    // Filled by position, so the order here gives the numbers in kClasses their meaning: 4, 2, 1,
    // 35, 1 for CopyFileZVK is 4 properties, 2 methods, 1 event, 35 constants and 1 shared method.
    std::size_t properties, methods, events, constants, sharedMethods;
    std::uint32_t flags;
};

// dataSize as registered: the natural size rounded up to 16 (x86: 12, 20, 20,
// 8, 20; x64: 24, 40, 40, 16, 40).
const std::vector<ClassShape> kClasses = {
    {"CopyFileZVK", byWidth(16, 32), 4, 2, 1, 35, 1, 4},
    {"CGSessionZVK", byWidth(32, 48), 5, 0, 0, 0, 0, 4},
    {"PermissionsZVK", byWidth(32, 48), 4, 1, 0, 0, 0, 4},
    {"FolderChangedNotificationZVK", 16, 2, 9, 1, 0, 0, 0x200},
    {"MemoryStatisticsZVK", byWidth(32, 48), 5, 1, 0, 0, 2, 4},
};

// The host's own view of the extends form a module method carries.
std::string extendsForm(const std::string& declaration, const std::string& className) {
    // Both positions are needed because a parenthesis counts as the parameter list only if it
    // comes before the first space, that is, directly after the method name.
    std::size_t open = declaration.find('('), space = declaration.find(' ');
    // With parameters, the extends parameter goes in front of them: "UpdateNowRectZVK(left as
    // integer, ..." becomes "UpdateNowRectZVK(extends ref as Window, left as integer, ...".
    if (open != std::string::npos && (space == std::string::npos || open < space))
        return declaration.substr(0, open) + "(extends ref as " + className + ", " + declaration.substr(open + 1);
    // Without parameters but with a return type, the list is inserted before the type:
    // "UnixpathZVK as string" becomes "UnixpathZVK(extends ref as FolderItem) as string".
    if (space != std::string::npos)
        return declaration.substr(0, space) + "(extends ref as " + className + ")" + declaration.substr(space);
    // A bare name such as "UpdateNowZVK" has neither, so the list is simply appended.
    return declaration + "(extends ref as " + className + ")";
}

// An empty version stands for a host that reports none, which is a different case from a low
// version number even though the expectations treat both as older than every threshold.
struct VersionCase {
    std::optional<double> version;
    const char* label;
};

// GoogleTest appends this label to the test name. Labels must be unique and made of letters,
// digits and underscores, hence "v2012_99" and not "2012.99".
std::string caseName(const ::testing::TestParamInfo<VersionCase>& info) { return info.param.label; }

// Combines the loading fixture, which is already a Test, with the parameter interface, which adds
// only GetParam(). The methods below derive the expectations from that parameter alone and never
// from what the host received.
class RegisteredApiTest : public LoadedApiTest, public ::testing::WithParamInterface<VersionCase> {
protected:
    // If loading fails, the fatal assertion inside start() returns only from start(), but
    // GoogleTest then skips the test body and still runs TearDown.
    void SetUp() override { start(GetParam().version); }

    // A missing version becomes 0.0 and so falls below every threshold: definition version 9, no
    // modules, no DesktopWindow, and the NativePath entry of hosts before 2013.0.
    double version() const { return GetParam().version.value_or(0.0); }
    // The range is half open. 2013.0 and 2999.0 receive modules, while 2012.99 and 3000.0 receive
    // class extensions and single methods.
    bool modules() const { return version() >= 2013.0 && version() < 3000.0; }
    std::int32_t definitionVersion() const {
        // Tested from the highest threshold down, so the first match wins: 2013.03 fails the first
        // test and gives 12, 2019.01 passes it and gives 13, 2012.99 gives 10.
        double v = version();
        return v >= 2013.04 ? 13 : v >= 2013.03 ? 12 : v >= 2013.0 ? 11 : v >= 2012.0 ? 10 : 9;
    }
    // Has no upper bound, unlike modules(): a 3000.0 host also gets the DesktopWindow entries, but
    // as a class extension.
    bool desktopWindow() const { return version() >= 2021.03; }

    // The FolderItem extension entries this host receives, as declared by the plug-in.
    std::vector<std::string> folderItemMethods() const {
        std::vector<std::string> m = kFolderItemFirstFour;
        // Must come before the 2019.02 test, which a 3000.0 host would also pass and then lack
        // NativePath. The order of the two additions is part of the expectation, since entries are
        // compared by index.
        if (version() >= 3000.0) {
            m.push_back("NativePath as string");
            m.push_back("AbsolutePath as string");
        } else if (version() < 2013.0) {
            // Hosts from 2013.0 up to, but not including, 2019.02 match none of the branches and
            // get just the four common entries.
            m.push_back("NativePath as string");
        } else if (version() >= 2019.02) {
            m.push_back("AbsolutePath as string");
        }
        return m;
    }

    std::uint32_t adapted(std::uint32_t flags) const {
        // The mask makes this an exact match on the bits of 0x708. 0x308 matches and becomes 4;
        // 0x200 lacks 0x108 and 4 has none of the bits, so both pass through unchanged.
        return (version() < 2020.02 && (flags & 0x708) == 0x308) ? ((flags & ~0x308u) | 4u) : flags;
    }

    const std::vector<Registration>& registrations() { return simhost().registrations; }

    // The extension's methods as the host sees them, whichever path it took.
    void expectExtension(const Registration& r, const std::string& className, const std::vector<std::string>& source,
                         std::uint32_t flags) {
        SCOPED_TRACE(className);
        // Fatal, because the loop indexes both lists by the same position. It leaves only this
        // helper; the calling test carries on.
        ASSERT_EQ(r.methods.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            const DecodedMethod& m = r.methods[i];
            // The tables keep one plain spelling per method, and the module spelling is derived
            // from it here, so the two forms cannot drift apart.
            EXPECT_EQ(m.declaration, modules() ? extendsForm(source[i], className) : source[i]);
            // Travelling in a module adds bit 0x10: the window methods' 0x200 arrives as 0x210,
            // the FolderItem methods' 4 as 0x14.
            EXPECT_EQ(m.flags, modules() ? (flags | 0x10u) : flags) << m.declaration;
            EXPECT_NE(m.function, 0u) << m.declaration;
            EXPECT_EQ(m.setterFunction, 0u) << m.declaration;
        }
        // A class extension has no Debugging property to check; each module is expected to carry
        // its own.
        if (modules()) expectDebuggingProperty(r);
    }

    void expectDebuggingProperty(const Registration& module) {
        SCOPED_TRACE(module.name);
        EXPECT_EQ(module.version, definitionVersion());
        // Fatal because the next line takes element 0. It also fixes Debugging as the module's
        // sole property.
        ASSERT_EQ(module.properties.size(), 1u);
        // The fixture also has a method named simhost(). Before "::" the language looks up only
        // namespaces and types, so this still reaches the namespace.
        const simhost::DecodedProperty& p = module.properties[0];
        EXPECT_EQ(p.name, "Debugging");
        EXPECT_EQ(p.type, "Boolean");
        EXPECT_EQ(p.flags, 0x26u);
        // The attribute is checked only where the record's layout is not the older one.
        if (!module.olderLayout) {
            ASSERT_EQ(p.attributes.size(), 1u);
            EXPECT_EQ(p.attributes[0].name, "Hidden");
            EXPECT_EQ(p.attributes[0].value, "");
        }
    }
};

TEST_P(RegisteredApiTest, RegistersTheApiInItsFixedOrder) {
    std::vector<std::pair<RegistrationKind, std::string>> expected;
    // The classes lead the list on every host; only what follows them depends on the version.
    for (const ClassShape& c : kClasses) expected.push_back({RegistrationKind::Class, c.name});
    if (modules()) {
        expected.push_back({RegistrationKind::Module, "WindowKorvatExtensionZVK"});
        expected.push_back({RegistrationKind::Module, "FolderItemKorvatExtensionZVK"});
        expected.push_back({RegistrationKind::Module, "KorvatGlobalsZVK"});
        // Comes after the globals, not beside the Window entry. In both forms the DesktopWindow
        // registration is the last one.
        if (desktopWindow()) expected.push_back({RegistrationKind::Module, "DesktopWindowKorvatExtensionZVK"});
    } else {
        expected.push_back({RegistrationKind::ClassExtension, "Window"});
        expected.push_back({RegistrationKind::ClassExtension, "FolderItem"});
        // Outside the module range each global is a registration of its own, named by its full
        // declaration: 5 classes, 2 extensions and 22 methods make 29 entries, or 30 with
        // DesktopWindow.
        for (const GlobalEntry& g : kGlobals) expected.push_back({RegistrationKind::Method, g.declaration});
        if (desktopWindow()) expected.push_back({RegistrationKind::ClassExtension, "DesktopWindow"});
    }
    std::vector<std::pair<RegistrationKind, std::string>> actual;
    for (const Registration& r : registrations()) actual.push_back({r.kind, r.name});
    // Comparing the whole lists catches a missing, extra, repeated or misplaced registration in
    // one check.
    EXPECT_EQ(actual, expected);
    // The reported version is an optional, so a host that was told nothing compares unequal to
    // every number and fails here.
    EXPECT_EQ(simhost().reportedDefinitionVersion, definitionVersion());
}

TEST_P(RegisteredApiTest, ClassesArriveWithTheirMembersAndRoundedDataSizes) {
    for (const ClassShape& shape : kClasses) {
        SCOPED_TRACE(shape.name);
        const Registration* r = api->pluginClass(shape.name);
        // Fatal, as the checks below read through the pointer. One absent class therefore ends the
        // test before the classes after it are looked at.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->version, definitionVersion());
        // Checks the simulated host's own choice of layout against the version it was given; the
        // attribute checks below depend on that choice.
        EXPECT_EQ(r->olderLayout, definitionVersion() == kOlderLayoutVersion);
        EXPECT_EQ(r->dataSize, shape.dataSize);
        EXPECT_EQ(r->flags, shape.flags);
        EXPECT_FALSE(r->superName);
        EXPECT_EQ(r->properties.size(), shape.properties);
        EXPECT_EQ(r->methods.size(), shape.methods);
        EXPECT_EQ(r->events.size(), shape.events);
        EXPECT_EQ(r->constants.size(), shape.constants);
        EXPECT_EQ(r->sharedMethods.size(), shape.sharedMethods);
        EXPECT_TRUE(r->sharedProperties.empty());
        // The older layout carries no class attributes.
        if (std::string(shape.name) == "FolderChangedNotificationZVK" && !r->olderLayout) {
            ASSERT_EQ(r->attributes.size(), 1u);
            EXPECT_EQ(r->attributes[0].name, "Deprecated");
            // The quotation marks belong to the value: the host receives the text of a string
            // literal, not the bare name.
            EXPECT_EQ(r->attributes[0].value, "\"FSEventsZVK\"");
        } else {
            EXPECT_TRUE(r->attributes.empty());
        }
    }
    // Spot checks of the texts that reach the host.
    const Registration* copyFile = api->pluginClass("CopyFileZVK");
    ASSERT_NE(copyFile, nullptr);
    EXPECT_EQ(copyFile->constants.front(), "kFlagsACL = 1");
    // Index 14 is the fifteenth of the 35 constants, so inserting one ahead of it moves this
    // check.
    EXPECT_EQ(copyFile->constants[14], "kFlagsNoFollow = &hC00000");
    EXPECT_EQ(copyFile->constants.back(), "kReturnQuit = 2");
    ASSERT_EQ(copyFile->events.size(), 1u);
    EXPECT_EQ(copyFile->events[0].declaration,
              "Progress(What as Integer, Stage as Integer, Source as String, Dest as String) as Integer");
    EXPECT_NE(copyFile->constructor, 0u);
    EXPECT_NE(copyFile->destructor, 0u);
    // No record constructor: the "Constructor" method is what refuses instances.
    const Registration* memory = api->pluginClass("MemoryStatisticsZVK");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->constructor, 0u);
    EXPECT_EQ(memory->destructor, 0u);
    EXPECT_NE(api->classMethod("MemoryStatisticsZVK", "Constructor"), nullptr);
}

TEST_P(RegisteredApiTest, FieldPropertiesNameTheirOffsets) {
    // Offsets in a 32-bit build's words, and in a 64-bit build, where
    // Integers and handles take 8 bytes and 32-bit slots stay 4.
    struct Field {
        const char* className;
        const char* name;
        const char* type;
        std::uint32_t offset32;
        std::uint32_t offset64;
        bool writable;
    };
    // Each 64-bit offset is twice the 32-bit one. CGSessionZVK runs 0, 4, 8, 12, 16 against 0, 8,
    // 16, 24, 32; its last field then ends at 20 or 40, the natural sizes that are rounded up to
    // 32 and 48 in kClasses.
    const std::vector<Field> fields = {
        {"CopyFileZVK", "YieldTicks", "Integer", 4, 8, true},
        {"CGSessionZVK", "UserID", "Integer", 0, 0, false},
        {"CGSessionZVK", "UserName", "String", 8, 16, false},
        {"CGSessionZVK", "ConsoleSet", "Integer", 16, 32, false},
        {"CGSessionZVK", "OnConsole", "Boolean", 4, 8, false},
        {"CGSessionZVK", "LoginDone", "Boolean", 12, 24, false},
        {"PermissionsZVK", "UserID", "Integer", 4, 8, true},
        {"PermissionsZVK", "GroupID", "Integer", 8, 16, true},
        {"PermissionsZVK", "Access", "Integer", 12, 24, true},
        {"PermissionsZVK", "Mode", "Integer", 16, 32, true},
        {"FolderChangedNotificationZVK", "Lasterror", "Integer", 4, 8, true},
        {"FolderChangedNotificationZVK", "Handle", "Integer", 0, 0, true},
        {"MemoryStatisticsZVK", "BytesTotal", "Integer", 0, 0, false},
        {"MemoryStatisticsZVK", "ChunksUsed", "Integer", 4, 8, false},
        {"MemoryStatisticsZVK", "BytesUsed", "Integer", 8, 16, false},
        {"MemoryStatisticsZVK", "ChunksFree", "Integer", 12, 24, false},
        {"MemoryStatisticsZVK", "BytesFree", "Integer", 16, 32, false},
    };
    // Stands where a function address would otherwise be. A property that holds it is reached
    // directly in the instance data, at the offset given in param.
    const std::uintptr_t field = korvat::kInstanceFieldMarker;
    for (const Field& f : fields) {
        SCOPED_TRACE(std::string(f.className) + "." + f.name);
        const simhost::DecodedProperty* p = api->classProperty(f.className, f.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, f.type);
        EXPECT_EQ(p->getter, field);
        // A read-only field has 0 as its setter, not the marker, so a field that became writable
        // by mistake fails here.
        EXPECT_EQ(p->setter, f.writable ? field : 0u);
        EXPECT_EQ(p->param, static_cast<std::uint32_t>(byWidth(f.offset32, f.offset64)));
        EXPECT_FALSE(p->group);
    }
    // The contrast to the table: BytesCopied is read through a real function, so its getter is not
    // the marker and its param stays 0.
    const simhost::DecodedProperty* bytesCopied = api->classProperty("CopyFileZVK", "BytesCopied");
    ASSERT_NE(bytesCopied, nullptr);
    EXPECT_EQ(bytesCopied->type, "Int64");
    EXPECT_NE(bytesCopied->getter, field);
    EXPECT_EQ(bytesCopied->setter, 0u);
    EXPECT_EQ(bytesCopied->param, 0u);
}

TEST_P(RegisteredApiTest, GlobalMethodsArriveSinglyOrInTheGlobalsModule) {
    // Pointers into the host's registrations let both delivery forms share the checks below. They
    // stay valid because nothing registers anything further during the test.
    std::vector<const DecodedMethod*> methods;
    if (modules()) {
        const Registration* module = simhost().findRegistration(RegistrationKind::Module, "KorvatGlobalsZVK");
        ASSERT_NE(module, nullptr);
        // The module's own flag word depends on the record layout, separately from the flags of
        // the methods inside it.
        EXPECT_EQ(module->flags, module->olderLayout ? 0u : 4u);
        expectDebuggingProperty(*module);
        for (const DecodedMethod& m : module->methods) methods.push_back(&m);
    } else {
        for (const Registration& r : registrations())
            if (r.kind == RegistrationKind::Method) methods.push_back(&r.methods[0]);
    }
    // Guards the indexing below, including the fixed index 3 at the end.
    ASSERT_EQ(methods.size(), kGlobals.size());
    for (std::size_t i = 0; i < kGlobals.size(); ++i) {
        const DecodedMethod& m = *methods[i];
        SCOPED_TRACE(kGlobals[i].declaration);
        EXPECT_EQ(m.declaration, kGlobals[i].declaration);
        std::uint32_t flags = adapted(kGlobals[i].flags);
        EXPECT_EQ(m.flags, modules() ? (flags | 0x10u) : flags);
        EXPECT_NE(m.function, 0u);
        if (kGlobals[i].deprecated) {
            ASSERT_EQ(m.attributes.size(), 1u);
            EXPECT_EQ(m.attributes[0].name, "Deprecated");
            EXPECT_EQ(m.attributes[0].value, "");
        } else {
            EXPECT_TRUE(m.attributes.empty());
        }
    }
    // The one flag word that depends on the host: 4 before 2020.02.
    EXPECT_EQ(methods[3]->flags & ~0x10u, version() < 2020.02 ? 4u : 0x308u);
}

TEST_P(RegisteredApiTest, ExtensionsCarryTheTableForThisHost) {
    const Registration* window = nullptr;
    const Registration* folderItem = nullptr;
    const Registration* desktop = nullptr;
    for (const Registration& r : registrations()) {
        // Either name is accepted, since the same extension arrives under the class name or the
        // module name. The order test is the one that ties the name to the host version.
        if (r.name == "Window" || r.name == "WindowKorvatExtensionZVK") window = &r;
        if (r.name == "FolderItem" || r.name == "FolderItemKorvatExtensionZVK") folderItem = &r;
        if (r.name == "DesktopWindow" || r.name == "DesktopWindowKorvatExtensionZVK") desktop = &r;
    }
    ASSERT_NE(window, nullptr);
    ASSERT_NE(folderItem, nullptr);
    expectExtension(*window, "Window", kWindowMethods, 0x200);
    expectExtension(*folderItem, "FolderItem", folderItemMethods(), 4);
    if (!modules()) {
        EXPECT_EQ(window->flags, 0x200u);
        EXPECT_EQ(folderItem->flags, 4u);
    }
    // Checks both directions: the extension must be present from 2021.03 on and absent before.
    // Only after that may the pointer decide what to test.
    ASSERT_EQ(desktop != nullptr, desktopWindow());
    if (desktop) {
        expectExtension(*desktop, "DesktopWindow", kWindowMethods, 0x200);
        if (!modules()) {
            EXPECT_EQ(desktop->flags, 0x200u);
        }
    }
    // NativePath and AbsolutePath, wherever they are, are bound to the functions
    // of the entries they alias (UnixpathZVK, AbsolutePathZVK).
    const auto& m = folderItem->methods;
    // Still needed after expectExtension, whose fatal size check returns from the helper and not
    // from this test; m[1] and m[3] are read below.
    ASSERT_GE(m.size(), 4u);
    for (const auto& entry : m) {
        // The name: the declaration up to its parameters or its type (the
        // module form is an extends-method).
        const std::string name = entry.declaration.substr(0, entry.declaration.find_first_of(" ("));
        if (name == "NativePath") {
            EXPECT_EQ(entry.function, m[1].function);
        }
        if (name == "AbsolutePath") {
            EXPECT_EQ(entry.function, m[3].function);
        }
    }
}

TEST_P(RegisteredApiTest, NothingIsLoggedAtStartUp) {
    // Every table is well-formed, and the switch is off after a fresh load.
    EXPECT_EQ(scenario->lines(), std::vector<std::string>{});
    EXPECT_EQ(simhost().faults, std::vector<std::string>{});
}

// Most thresholds are bracketed by the last value below and the first value at them, such as
// 2019.01 and 2019.02, so an off-by-one comparison shows up as a single failing label.
INSTANTIATE_TEST_SUITE_P(HostVersions, RegisteredApiTest,
                         ::testing::Values(VersionCase{std::nullopt, "none"}, VersionCase{2012.0, "v2012_0"},
                                           VersionCase{2012.99, "v2012_99"}, VersionCase{2013.0, "v2013_0"},
                                           VersionCase{2019.01, "v2019_01"}, VersionCase{2019.02, "v2019_02"},
                                           VersionCase{2020.01, "v2020_01"}, VersionCase{2020.02, "v2020_02"},
                                           VersionCase{2021.02, "v2021_02"}, VersionCase{2021.03, "v2021_03"},
                                           VersionCase{2999.0, "v2999_0"}, VersionCase{3000.0, "v3000_0"}),
                         caseName);

}  // namespace
}  // namespace korvat::apitest
