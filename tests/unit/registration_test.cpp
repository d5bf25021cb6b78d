// Registration with the simulated host: layouts by definition version, the
// module path of 2013.0 <= host < 3000.0, declaration rewriting, and every
// allocation failure on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "definitions/registration.h"
#include "host/startup.h"
#include "host/versions.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "tests/support/fixture.h"
#include "tests/support/record_words.h"
#include "tests/support/text_helpers.h"
#include "tests/unit/definition_tables.h"

namespace korvat {
namespace {

using simhost::Registration;
using simhost::RegistrationKind;
using testing::ClassTables;
using testing::debugLine;
using testing::InProcessTest;
using testing::tableFunctionA;
using testing::tableFunctionB;
using testing::tableFunctionC;

// The pointer is a global and would otherwise carry over from one test to the next, naming a block
// that the earlier test has already given back.
const testing::RegisterReset resetModulePointer([] { currentSynthesizedModule = nullptr; });

double below(double version) { return std::nextafter(version, 0.0); }
// The simulated host decodes function pointers to plain integers, so expected functions are turned
// into integers before they are compared.
std::uintptr_t address(void (*function)()) { return reinterpret_cast<std::uintptr_t>(function); }

// The two warnings tell which allocation failed: this one stands for the module's block or its
// name, the next for the method array or a declaration in it.
const std::string kModuleWarning = debugLine("Warning: Failed to allocate memory for module definition.");
const std::string kMethodsWarning = debugLine("Warning: Failed to allocate memory for method definitions.");

// Sets up a simulated host of a chosen version and gives the tests views on what reached it: the
// registrations in order, and the blocks still outstanding.
class RegistrationTest : public InProcessTest {
protected:
    // The base has to run first, since configure works on what it sets up. Tests that need another
    // version call configure again.
    void SetUp() override {
        InProcessTest::SetUp();
        configure(2021.03);
    }
    // The blocks are freed before the base takes its part down, while the platform's list of them
    // is still there.
    void TearDown() override {
        releaseBlocks();
        InProcessTest::TearDown();
    }

    // A fresh host of this version, with start-up's values set as REALPluginMain sets them.
    void configure(std::optional<double> version) {
        // Blocks made for the previous host go back before the new one is set up, so that a test
        // looping over versions counts its own blocks and nothing left from the last round.
        releaseBlocks();
        useHost(version);
        // No version counts as 0.0, which lies below all the limits. The next line derives the
        // definition version from this value, so the order of the two matters.
        hostVersion = version.value_or(0.0);
        definitionVersion = definitionVersionFor(hostVersion);
        initPart("Korvat");
        // The block this pointed to was freed at the top of configure.
        currentSynthesizedModule = nullptr;
    }

    // What the plug-in handed over stays with the host for good; the test gives
    // it back once the host is done with it.
    void releaseBlocks() {
        // Without a scenario there is no platform to ask for blocks.
        if (!scenario) return;
        // The addresses are copied out first, because freeing a block changes the outstanding list
        // and would upset a loop running over it.
        std::vector<void*> blocks;
        for (const auto& [block, size] : platform().outstanding) blocks.push_back(block);
        for (void* block : blocks) platform::freeBlock(block);
    }

    // Fails the n-th allocation from now on (1-based).
    void failAllocation(std::int64_t n) {
        // Restarting the count makes n relative to this call. Since counting begins at 1, passing
        // 0 fails nothing; the tests use that to count the allocations of a good run and to switch
        // failing off again.
        platform().allocations = 0;
        platform().failAt = n;
    }

    const std::vector<Registration>& registered() { return host().registrations; }
    // One text per registration, such as "module KorvatGlobalsZVK", in the order the host received
    // them, so a single comparison checks kind, name, order and number.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const Registration& r : registered()) out.push_back(std::string(simhost::kindName(r.kind)) + " " + r.name);
        return out;
    }
    // Drops the sizes, so a test can state exactly which addresses may still be held.
    std::set<void*> outstandingBlocks() {
        std::set<void*> out;
        for (const auto& [block, size] : platform().outstanding) out.insert(block);
        return out;
    }

    // Checks the one property that the synthesized modules carry. An ASSERT in here leaves this
    // helper but not the calling test, which goes on with its own checks.
    static void expectDebuggingProperty(const Registration& module) {
        ASSERT_EQ(module.properties.size(), 1u);
        const simhost::DecodedProperty& p = module.properties[0];
        EXPECT_FALSE(p.group.has_value());
        EXPECT_EQ(p.name, "Debugging");
        EXPECT_EQ(p.type, "Boolean");
        EXPECT_EQ(p.flags, 0x26u);
        // Getter and setter are the runtime's own functions for the debugging switch, so a
        // module's property changes the same switch that the tests set directly.
        EXPECT_EQ(p.getter, address(functionAddress(&getDebugging)));
        EXPECT_EQ(p.setter, address(functionAddress(&setDebugging)));
        EXPECT_EQ(p.param, 0u);
        ASSERT_EQ(p.attributes.size(), 1u);
        EXPECT_EQ(p.attributes[0].name, "Hidden");
        EXPECT_EQ(p.attributes[0].value, "");
    }
};

// ---- classes ----

TEST_F(RegistrationTest, VersionNineRecordHoldsTheOlderLayoutAfterwards) {
    // 2011.0 gives definition version 9, whose records are shorter than the current ones. The rest
    // follows one class through the conversion: what the host decoded, what the caller's record
    // holds afterwards, and which blocks stay.
    configure(2011.0);
    ASSERT_EQ(definitionVersion, 9);
    ClassTables t;
    // Four different values behind the older record's 25 words. A conversion that wrote too far
    // would change at least the first of them.
    for (int i = 0; i < 4; ++i) t.record.reserved[i] = 0xC0DE0000u + i;
    registerClass(&t.record);

    ASSERT_EQ(registered().size(), 1u);
    const Registration& r = registered()[0];
    // The host receives the caller's record itself, not the temporary copy, so the older layout
    // must have been written back into it before the call.
    EXPECT_EQ(r.record, &t.record);
    EXPECT_TRUE(r.olderLayout);
    EXPECT_EQ(r.version, 9);
    EXPECT_EQ(r.name, "ThingZVK");
    EXPECT_EQ(r.dataSize, 32);
    ASSERT_EQ(r.methods.size(), 3u);
    // The second entry of a list is the telling one: the first is found even when the spacing of
    // the entries is wrong.
    EXPECT_EQ(r.methods[1].declaration, "Second(a as String)");
    EXPECT_TRUE(r.methods[0].attributes.empty()) << "the older layout has no member attributes";
    ASSERT_EQ(r.sharedMethods.size(), 2u);
    EXPECT_EQ(r.sharedMethods[1].declaration, "SharedSecond as Boolean");
    ASSERT_EQ(r.properties.size(), 2u);
    EXPECT_EQ(r.properties[1].name, "Second");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].declaration, "Fired(flags as Integer)");
    EXPECT_EQ(r.constants, (std::vector<std::string>{"kOne = 1", "kTwo = 2"}));

    // Words 0 to 24 of the record itself, the trailing words untouched.
    EXPECT_EQ(t.record.version, 9);
    EXPECT_EQ(t.record.attributes, nullptr);
    EXPECT_EQ(t.record.attributeCount, 0);
    EXPECT_NE(t.record.methods, t.methods);
    EXPECT_NE(t.record.properties, t.properties);
    EXPECT_EQ(t.record.methodCount, 3);
    // The offset that the simulated host assigns arrives in the caller's own record, where the
    // code using the class can find it after registration.
    EXPECT_EQ(t.record.dataOffset, simhost::kDataOffset);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.record.reserved[i], 0xC0DE0000u + i);
    // The source event is linked to its converted copy. It is the first event, so that copy has
    // the same address as the list.
    EXPECT_EQ(t.events[0].hostSlot, static_cast<void*>(t.record.events));
    // The same words as the host reads them, at the widths of this build.
    const testing::RecordWords& words = testing::olderClassWords();
    EXPECT_EQ(words.read(&t.record, 0), 9u);
    EXPECT_EQ(words.read(&t.record, 16), 0u);  // attributes
    EXPECT_EQ(words.read(&t.record, 17), 0u);  // attributeCount
    EXPECT_EQ(words.read(&t.record, 9), testing::wordOf(t.record.methods));
    EXPECT_EQ(words.read(&t.record, 10), 3u);
    // Method copies at the stride of four fields.
    const testing::RecordWords& methodWords = testing::olderMethodWords();
    // The last argument picks the list entry. With the spacing of the current, longer record,
    // entry 0 would still match and entry 1 would not.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(methodWords.read(t.record.methods, 2, i), testing::wordOf(t.methods[i].declaration)) << i;
        EXPECT_EQ(methodWords.read(t.record.methods, 0, i), address(t.methods[i].function)) << i;
    }
    // The 25-word copy is given back; the six converted lists stay with the host.
    EXPECT_EQ(platform().outstanding.size(), 6u);
    // The number alone could hide a mix-up, so the method list in the record is also looked up
    // among the blocks still held.
    EXPECT_EQ(platform().outstanding.count(t.record.methods), 1u);
}

// A list with an address but a count of 0 has nothing to convert: the older
// host gets the class without it, and the line says why.
TEST_F(RegistrationTest, OlderLayoutListWithACountOfZeroIsNoLostList) {
    configure(2011.0);
    ClassTables t;
    // The count alone is cleared and the address stays, which is the mismatch that the conversion
    // reports.
    t.record.propertyCount = 0;
    registerClass(&t.record);
    ASSERT_EQ(registered().size(), 1u);
    EXPECT_EQ(registered()[0].name, "ThingZVK");
    EXPECT_TRUE(registered()[0].properties.empty());
    EXPECT_EQ(registered()[0].methods.size(), 3u);
    // This line is compared as bare text without the frame that debugLine adds. It ends with the
    // address and the count that were refused.
    EXPECT_EQ(lines(), std::vector<std::string>{"Error: FixProperties called with wrong parameters: " +
                                                testing::pointerText(t.properties) + " 0"});
}

// From 2012.0 on the record goes to the host where it lies. The version field is overwritten, the
// list pointers stay the caller's own, and no block is requested, so the tables have to live as
// long as the host reads them.
TEST_F(RegistrationTest, NewerHostsGetTheRecordStampedAndNothingCopied) {
    for (double version : {2012.0, 2013.0, 2013.03, 2013.04, 2021.03, 3000.0}) {
        SCOPED_TRACE(version);
        // Starts each round with an empty host, which is why a single registration is expected
        // every time.
        configure(version);
        ClassTables t;
        registerClass(&t.record);
        EXPECT_EQ(t.record.version, definitionVersionFor(version));
        EXPECT_EQ(t.record.methods, t.methods);
        EXPECT_EQ(t.record.attributes, t.attributes);
        EXPECT_EQ(platform().allocations, 0);
        ASSERT_EQ(registered().size(), 1u);
        const Registration& r = registered()[0];
        EXPECT_FALSE(r.olderLayout);
        ASSERT_EQ(r.attributes.size(), 1u);
        EXPECT_EQ(r.attributes[0].value, "Use Other");
        ASSERT_EQ(r.methods.size(), 3u);
        ASSERT_EQ(r.methods[0].attributes.size(), 1u);
        EXPECT_EQ(r.properties[0].getter, address(instanceField()));
    }
}

// Rounds up to the next multiple of 16: 12 becomes 16, 17 becomes 32, while 16 and 0 stay. The
// record is changed in place, so record and host show the same number.
TEST_F(RegistrationTest, DataSizeIsRoundedToWholeSixteens) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{12, 16}, {20, 32}, {16, 16}, {0, 0}, {1, 16}, {17, 32}};
    for (auto [given, registeredSize] : cases) {
        SCOPED_TRACE(given);
        ClassTables t;
        t.record.dataSize = given;
        registerClass(&t.record);
        EXPECT_EQ(t.record.dataSize, registeredSize);
        // All six classes go to the same host, so the newest entry is the one to look at.
        EXPECT_EQ(registered().back().dataSize, registeredSize);
    }
}

// At 3000.0 an extension is registered directly instead of through a module. The size of 12 would
// become 16 for a class but stays here, while the version is still stamped, from 15 to 13.
TEST_F(RegistrationTest, PlainExtensionKeepsItsDataSize) {
    configure(3000.0);
    MethodDefinition methods[1] = {{functionAddress(&tableFunctionA), nullptr, "UpdateNowZVK", 0, 0, nullptr}};
    ClassDefinition extension{};
    extension.version = 15;
    extension.name = "Window";
    extension.methods = methods;
    extension.methodCount = 1;
    extension.dataSize = 12;
    registerClassExtension(&extension);
    EXPECT_EQ(extension.dataSize, 12);
    EXPECT_EQ(extension.version, 13);
    EXPECT_EQ(kinds(), std::vector<std::string>{"class extension Window"});
}

// ---- which path by host version ----

struct ExtensionAndGlobals {
    MethodDefinition extensionMethods[2] = {
        {functionAddress(&tableFunctionA), nullptr, "UpdateNowZVK", 0x0, 0, nullptr},
        {functionAddress(&tableFunctionB), nullptr, "IsFrontZVK as Boolean", 0x0, 0, nullptr},
    };
    MethodDefinition globals[2] = {
        {functionAddress(&tableFunctionA), nullptr, "GlobalIdleTimeZVK as double", 0x0, 0, nullptr},
        {functionAddress(&tableFunctionC), nullptr, "BeepZVK(count as Integer)", 0x0, 0, nullptr},
    };
    ClassDefinition extension{};
    // The record points into this object's own array. A copy would still point at the methods of
    // the original, so the tests build the object in place and do not pass it by value.
    ExtensionAndGlobals() {
        extension.version = 15;
        extension.name = "Window";
        extension.methods = extensionMethods;
        extension.methodCount = 2;
    }
};

// Runs the same tables on both sides of each limit. Inside the range, extension and globals each
// arrive as one module; outside it, the extension is one registration and the global methods are
// one each, three in all.
TEST_F(RegistrationTest, ModulesFrom2013UpToBelow3000) {
    struct Case {
        std::optional<double> version;
        bool modules;
    };
    // 2013.0 belongs to the range and 3000.0 does not; the values right below them show that
    // neither limit is off by a rounding step.
    const Case cases[] = {{std::nullopt, false},     {2011.0, false}, {below(versions::k2013_0), false},
                          {versions::k2013_0, true}, {2019.02, true}, {below(versions::k3000_0), true},
                          {versions::k3000_0, false}};
    for (const Case& c : cases) {
        // With 17 digits the value just below 2013.0 prints differently from 2013.0 itself, so a
        // failure names the right case.
        SCOPED_TRACE(::testing::Message() << std::setprecision(17) << c.version.value_or(0.0));
        configure(c.version);
        ExtensionAndGlobals tables;
        registerClassExtension(&tables.extension);
        registerGlobalMethods(tables.globals, 2);
        if (c.modules) {
            EXPECT_EQ(kinds(),
                      (std::vector<std::string>{"module WindowKorvatExtensionZVK", "module KorvatGlobalsZVK"}));
            for (const Registration& r : registered()) {
                expectDebuggingProperty(r);
                EXPECT_EQ(r.methods.size(), 2u);
                EXPECT_EQ(r.flags, 0x4u);
            }
        } else {
            EXPECT_EQ(kinds(), (std::vector<std::string>{"class extension Window", "method GlobalIdleTimeZVK as double",
                                                         "method BeepZVK(count as Integer)"}));
            for (const Registration& r : registered()) EXPECT_TRUE(r.properties.empty());
            // Layout and path are two separate choices. The layout follows the definition version,
            // so a host below 2013.0 does not necessarily take the older one; 2012.0, for example,
            // does not.
            EXPECT_EQ(registered()[0].olderLayout, definitionVersion == kOlderLayoutVersion);
        }
        EXPECT_TRUE(lines().empty());
    }
}

// ---- extension modules ----

TEST_F(RegistrationTest, ExtensionModuleFromATableOfRecordShapes) {
    AttributeDefinition deprecated[1] = {{"Deprecated", "Soon"}};
    const auto get = functionAddress(&tableFunctionA);
    const auto set = functionAddress(&tableFunctionB);
    const auto other = functionAddress(&tableFunctionC);
    // Each record shows one shape: getter and setter, neither, a plain function with or without
    // parameters and type, a setter alone, and declarations with an empty, missing or unclosed
    // parameter list.
    MethodDefinition sources[] = {
        {get, set, "Size as Integer", 0x0, 1, deprecated},
        {nullptr, nullptr, "Nothing as Integer", 0x0, 0, nullptr},
        {other, nullptr, "PermissionsZVK(OldWay as boolean) as PermissionsZVK", 0x21, 0, nullptr},
        {other, nullptr, "UnixpathZVK as string", 0x40000, 0, nullptr},
        {other, nullptr, "UpdateNowZVK", 0x308, 0, nullptr},
        {get, set, "Mode() as Integer", 0x0, 0, nullptr},
        {nullptr, set, "Label as String", 0x0, 0, nullptr},
        {get, set, "Flag", 0x0, 0, nullptr},
        // No ")" to put the assigns parameter before: it goes in at the first space.
        {get, set, "Open(x as Integer", 0x0, 0, nullptr},
    };
    ClassDefinition extension{};
    extension.version = 15;
    extension.name = "FolderItem";
    extension.methods = sources;
    extension.methodCount = static_cast<std::int32_t>(std::size(sources));
    registerClassExtension(&extension);

    ASSERT_EQ(kinds(), std::vector<std::string>{"module FolderItemKorvatExtensionZVK"});
    const Registration& m = registered()[0];
    // The pointer still names the finished module after registration; it does not go back to null.
    EXPECT_EQ(m.record, currentSynthesizedModule);
    EXPECT_EQ(m.version, 13);
    EXPECT_EQ(m.flags, 0x4u);
    expectDebuggingProperty(m);
    struct Expected {
        FunctionAddress function;
        const char* declaration;
        std::uint32_t flags;
        std::size_t attributes;
    };
    // Nine sources give twelve methods: a record with getter and setter becomes two, the setter
    // first, and one with neither disappears. In the setter's form the type moves into the last
    // parameter, so "Size as Integer" ends in "assigns value as Integer)". The flags gain 0x10, as
    // 0x21 becomes 0x31, and the marking 0x40000 is replaced by 0x4, which gives 0x14.
    const Expected expected[] = {
        {set, "Size(extends ref as FolderItem, assigns value as Integer)", 0x10, 1},
        {get, "Size(extends ref as FolderItem) as Integer", 0x10, 1},
        {other, "PermissionsZVK(extends ref as FolderItem, OldWay as boolean) as PermissionsZVK", 0x31, 0},
        {other, "UnixpathZVK(extends ref as FolderItem) as string", 0x14, 0},
        {other, "UpdateNowZVK(extends ref as FolderItem)", 0x318, 0},
        {set, "Mode(extends ref as FolderItem, assigns value as Integer)", 0x10, 0},
        {get, "Mode(extends ref as FolderItem) as Integer", 0x10, 0},
        {set, "Label(extends ref as FolderItem, assigns value as String)", 0x10, 0},
        {set, "Flag(extends ref as FolderItem, assigns value)", 0x10, 0},
        {get, "Flag(extends ref as FolderItem)", 0x10, 0},
        {set, "Open(extends(assigns value ref as FolderItem, x as Integer)", 0x10, 0},
        {get, "Open(extends ref as FolderItem, x as Integer", 0x10, 0},
    };
    // Stops here on a different number, since the loop below indexes both lists together.
    ASSERT_EQ(m.methods.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].declaration);
        EXPECT_EQ(m.methods[i].declaration, expected[i].declaration);
        EXPECT_EQ(m.methods[i].function, address(expected[i].function));
        // Modules get setters as methods of their own, so the setter field of each record stays
        // empty.
        EXPECT_EQ(m.methods[i].setterFunction, 0u);
        EXPECT_EQ(m.methods[i].flags, expected[i].flags);
        // The source's attribute goes to both halves of the split, as the first two rows show.
        EXPECT_EQ(m.methods[i].attributes.size(), expected[i].attributes);
    }
    // The source table keeps its own declarations.
    EXPECT_STREQ(sources[0].declaration, "Size as Integer");
    EXPECT_TRUE(lines().empty());
}

// A count of 0 ends the work before the module block is requested, so there is neither an
// allocation nor a warning.
TEST_F(RegistrationTest, ExtensionWithoutMethodsRegistersNothing) {
    ClassDefinition extension{};
    extension.name = "FolderItem";
    registerClassExtension(&extension);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(platform().allocations, 0);
    EXPECT_TRUE(lines().empty());
}

// The count promises two records but there is no array. This is refused with an error line before
// anything is read through the pointer.
TEST_F(RegistrationTest, ExtensionWithANilMethodArrayIsRefused) {
    ClassDefinition extension{};
    extension.name = "FolderItem";
    extension.methodCount = 2;
    registerClassExtension(&extension);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{debugLine("Error: method array is nil while count is not zero!")});
}

// The array and its count are in order here, but neither record has a getter or a setter, so no
// method comes out. The log then shows the same warning as for a method array that could not be
// allocated.
TEST_F(RegistrationTest, ExtensionWhoseRecordsYieldNothingIsAnAllocationFailure) {
    MethodDefinition sources[2] = {{nullptr, nullptr, "A", 0, 0, nullptr}, {nullptr, nullptr, "B", 0, 0, nullptr}};
    ClassDefinition extension{};
    extension.name = "Window";
    extension.methods = sources;
    extension.methodCount = 2;
    registerClassExtension(&extension);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{kMethodsWarning});
}

// The assigns form is derived from the extends form. If that was cut so short that no place for
// the parameter is left, the module is dropped as a whole and not registered with the remaining
// methods.
TEST_F(RegistrationTest, DeclarationWithoutAssignsFormAbandonsTheWholeModule) {
    // Too long to take the extends parameter: the rewritten text is cut to "X",
    // which has neither a parenthesis nor a space.
    const std::string longDeclaration = "X(" + std::string(1000, 'a') + ")";
    const std::string nameOnly(1000, 'b');  // neither: the rewritten text is empty
    for (const std::string& declaration : {longDeclaration, nameOnly}) {
        SCOPED_TRACE(declaration.substr(0, 3));
        configure(2021.03);
        MethodDefinition sources[2] = {
            {functionAddress(&tableFunctionA), nullptr, "Good as Integer", 0, 0, nullptr},
            {functionAddress(&tableFunctionA), functionAddress(&tableFunctionB), declaration.c_str(), 0, 0, nullptr},
        };
        ClassDefinition extension{};
        extension.name = "FolderItem";
        extension.methods = sources;
        extension.methodCount = 2;
        registerClassExtension(&extension);
        EXPECT_TRUE(registered().empty());
        // The message quotes the text after the cut, not the source declaration: "X" for the long
        // parameter list and nothing for the bare name.
        std::string cut = declaration == longDeclaration ? "X" : "";
        EXPECT_EQ(lines(), std::vector<std::string>{debugLine("Error: Keine Klammer in der Deklaration " + cut)});
        // Only the module block stays behind (it is the module being built).
        EXPECT_EQ(outstandingBlocks(), std::set<void*>{currentSynthesizedModule});
    }
}

// The extends form has 29 characters up to the parameter, then 960, then 6 for ") as T", 995 in
// all, and fits. The assigns form needs 21 in place of those 6 and comes to 1010. It is therefore
// cut at 989, where the added parameter would begin, and the method is still registered.
TEST_F(RegistrationTest, AssignsFormTooLongIsCutWhereTheParameterGoes) {
    // The extends form fits the buffer; the assigns form does not.
    const std::string declaration = "S(" + std::string(960, 'a') + ") as T";
    MethodDefinition sources[1] = {{nullptr, functionAddress(&tableFunctionB), declaration.c_str(), 0, 0, nullptr}};
    ClassDefinition extension{};
    extension.name = "FolderItem";
    extension.methods = sources;
    extension.methodCount = 1;
    registerClassExtension(&extension);
    ASSERT_EQ(registered().size(), 1u);
    ASSERT_EQ(registered()[0].methods.size(), 1u);
    EXPECT_EQ(registered()[0].methods[0].declaration, "S(extends ref as FolderItem, " + std::string(960, 'a'));
}

// ---- rewriting declarations ----

std::string rewritten(const std::string& declaration, const char* className) {
    char* text = rewriteExtendsDeclaration(declaration.c_str(), className);
    if (!text) return "<null>";
    std::string out = text;
    platform::freeBlock(text);
    return out;
}

// What comes first in the declaration decides. After "(" the receiver goes in as first parameter,
// at a space it gets a parameter list of its own before that space, and with neither it is
// appended to the name.
TEST_F(RegistrationTest, ExtendsParameterGoesFirst) {
    const std::pair<const char*, const char*> cases[] = {
        {"PermissionsZVK(OldWay as boolean) as PermissionsZVK",
         "PermissionsZVK(extends ref as FolderItem, OldWay as boolean) as PermissionsZVK"},
        {"UnixpathZVK as string", "UnixpathZVK(extends ref as FolderItem) as string"},
        {"UpdateNowZVK", "UpdateNowZVK(extends ref as FolderItem)"},
        {"Foo()", "Foo(extends ref as FolderItem)"},
        {"Foo() as Integer", "Foo(extends ref as FolderItem) as Integer"},
        {"Foo(  ) as Integer", "Foo(extends ref as FolderItem) as Integer"},
        // A list of only blanks (tabs among them) is empty: no comma after the receiver.
        {"Foo(\t)", "Foo(extends ref as FolderItem)"},
        {"Foo( \t ) as Integer", "Foo(extends ref as FolderItem) as Integer"},
        {"Foo(\t x as Integer)", "Foo(extends ref as FolderItem, \t x as Integer)"},
        {"A B(c)", "A(extends ref as FolderItem) B(c)"},  // the first of "(" and space decides
        {"", "(extends ref as FolderItem)"},
    };
    for (auto [declaration, expected] : cases) EXPECT_EQ(rewritten(declaration, "FolderItem"), expected);
}

// Drives the three insertion paths across the limit of the 1000-byte buffer, where a result is
// either complete or cut at the point of insertion.
TEST_F(RegistrationTest, RewritingNeverOverrunsItsBuffer) {
    // '(' and space paths keep the last byte free (at most 998 characters);
    // the path for a bare name may use 999. Too long: cut where the text goes.
    const std::string insertParen = "(extends ref as X, ";
    for (std::size_t total : {996u, 997u, 998u, 999u, 1000u, 5000u}) {
        SCOPED_TRACE(total);
        // Picks the number of parameter characters so that the finished text is exactly total
        // long. The fixed parts take 21, so 998 leaves 977, the longest list that still fits.
        std::size_t n = total - std::string("F" + insertParen + ")").size();
        std::string parameters(n, 'p');
        // At 999 the text no longer fits on this path, and what remains is the part before the
        // parenthesis.
        EXPECT_EQ(rewritten("F(" + parameters + ")", "X"), total <= 998 ? "F" + insertParen + parameters + ")" : "F");

        // The same for a declaration with a type: the fixed parts take 23, so 998 leaves 975 for
        // the tail. One more, and the text is cut at the space after "G".
        std::string tail = " as " + std::string(total - std::string("G(extends ref as X) as ").size(), 't');
        EXPECT_EQ(rewritten("G" + tail, "X"), total <= 998 ? "G(extends ref as X)" + tail : "G");

        // A bare name of 981 characters with the 18 of the receiver makes 999, the full use of the
        // buffer. Beyond that the result is empty and does not keep the name.
        std::string name(total - std::string("(extends ref as X)").size(), 'n');
        EXPECT_EQ(rewritten(name, "X"), total <= 999 ? name + "(extends ref as X)" : "");
    }
    // The deciding character beyond the buffer: the text is cut at its last byte.
    EXPECT_EQ(rewritten(std::string(1200, 'a') + "(b)", "X"), std::string(999, 'a'));
    // The space at index 998 is within the buffer and decides, but nothing fits after it, so the
    // text ends where the receiver would begin.
    EXPECT_EQ(rewritten(std::string(998, 'a') + " x", "X"), std::string(998, 'a'));
}

// ---- global methods ----

TEST_F(RegistrationTest, GlobalMethodFlagsOnEachPath) {
    AttributeDefinition hidden[1] = {{"Hidden", ""}};
    for (bool modules : {true, false}) {
        SCOPED_TRACE(modules ? "module" : "one by one");
        // 2013.0 takes the module path and 2010.0 hands the methods over singly, so the same three
        // records show what each path does to the flags.
        configure(modules ? 2013.0 : 2010.0);
        // One record without scope flags but with an attribute, one with a scope of its own, and
        // one with the marking 0x40000.
        MethodDefinition globals[3] = {
            {functionAddress(&tableFunctionA), nullptr, "NoScopeZVK", 0x0, 1, hidden},
            {functionAddress(&tableFunctionB), nullptr, "ScopedZVK as Integer", 0x20, 0, nullptr},
            {functionAddress(&tableFunctionC), nullptr, "MarkedZVK", 0x40000, 0, nullptr},
        };
        registerGlobalMethods(globals, 3);
        if (modules) {
            ASSERT_EQ(kinds(), std::vector<std::string>{"module KorvatGlobalsZVK"});
            const Registration& m = registered()[0];
            ASSERT_EQ(m.methods.size(), 3u);
            EXPECT_EQ(m.methods[0].flags, 0x10u) << "0x10 lies in the scope group: no 0x40";
            EXPECT_EQ(m.methods[1].flags, 0x30u);
            // The marking is translated on the module path: 0x40000 goes, 0x4 comes in its place,
            // and 0x10 is added as for the others.
            EXPECT_EQ(m.methods[2].flags, 0x14u);
            EXPECT_EQ(m.methods[0].declaration, "NoScopeZVK");
            EXPECT_EQ(m.methods[0].function, address(functionAddress(&tableFunctionA)));
            EXPECT_EQ(m.methods[0].attributes.size(), 1u);
            EXPECT_EQ(globals[0].flags, 0x0u) << "the source keeps its flags";
        } else {
            ASSERT_EQ(registered().size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(registered()[i].kind, RegistrationKind::Method);
                // Compares addresses: the host receives the caller's own records, so on this path
                // they must stay valid after the call.
                EXPECT_EQ(registered()[i].record, &globals[i]) << "handed over as it stands";
                EXPECT_EQ(registered()[i].methods[0].declaration, globals[i].declaration);
            }
            EXPECT_EQ(registered()[0].flags, 0x0u);
            EXPECT_EQ(registered()[1].flags, 0x20u);
            EXPECT_EQ(registered()[2].flags, 0x0u) << "below 2010.029 the marking is dropped";
            EXPECT_EQ(registered()[0].methods[0].attributes.size(), 1u) << "current layout even for version 9";
        }
        EXPECT_TRUE(lines().empty());
    }
}

// A null array with a count of 3 is refused before either path begins, so even the module path has
// not yet requested its block.
TEST_F(RegistrationTest, NilGlobalMethodArrayIsRefusedOnBothPaths) {
    for (double version : {2013.0, 2012.0}) {
        SCOPED_TRACE(version);
        configure(version);
        registerGlobalMethods(nullptr, 3);
        EXPECT_TRUE(registered().empty());
        EXPECT_EQ(platform().allocations, 0);
        EXPECT_EQ(lines(), std::vector<std::string>{debugLine("Error: method array is nil while count is not zero!")});
    }
}

// The two paths differ for an empty list. The module path requests an array of zero bytes, fails
// and warns; the direct path simply has nothing to loop over and stays silent.
TEST_F(RegistrationTest, NoGlobalMethods) {
    configure(2013.0);
    registerGlobalMethods(nullptr, 0);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{kMethodsWarning}) << "the allocator refuses 0 bytes";
    configure(2012.0);
    registerGlobalMethods(nullptr, 0);
    EXPECT_TRUE(registered().empty());
    EXPECT_TRUE(lines().empty());
}

// ---- modules ----

TEST_F(RegistrationTest, ModuleScopeDefaultsAndFlags) {
    // A method without scope flags gets 0x40 by default, while 0x20 and 0x10 stay as they are. The
    // marked one gets both changes: 0x40000 becomes 0x4, and with the default scope that makes
    // 0x44.
    MethodDefinition methods[4] = {
        {functionAddress(&tableFunctionA), nullptr, "A", 0x0, 0, nullptr},
        {functionAddress(&tableFunctionA), nullptr, "B", 0x20, 0, nullptr},
        {functionAddress(&tableFunctionA), nullptr, "C", 0x10, 0, nullptr},
        {functionAddress(&tableFunctionA), nullptr, "D", 0x40000, 0, nullptr},
    };
    // Properties follow the same rule: P gets the default, while Q keeps its 0x80 unchanged.
    PropertyDefinition properties[2] = {
        {nullptr, "P", "Integer", 0x0, instanceField(), instanceField(), 0, {0, 0, 0}, 0, nullptr},
        {nullptr, "Q", "Integer", 0x80, instanceField(), nullptr, 4, {0, 0, 0}, 0, nullptr},
    };
    // The field that matters here is the third, the flags: 0x0 is given the default and 0x30 is
    // kept.
    EnumDefinition enums[2] = {{0, 0, 0x0, 0, 0, 0, 0}, {0, 0, 0x30, 0, 0, 0, 0}};
    ModuleDefinition module{};
    module.name = "ToolsZVK";
    module.methods = methods;
    module.methodCount = 4;
    module.properties = properties;
    module.propertyCount = 2;
    module.enums = enums;
    module.enumCount = 2;
    registerModule(&module);
    // The flags are written into the caller's arrays, so these have to be writable. Global methods
    // keep their source flags because their module is built from copies.
    EXPECT_EQ(methods[0].flags, 0x40u);
    EXPECT_EQ(methods[1].flags, 0x20u);
    EXPECT_EQ(methods[2].flags, 0x10u);
    EXPECT_EQ(methods[3].flags, 0x44u);
    EXPECT_EQ(properties[0].flags, 0x40u);
    EXPECT_EQ(properties[1].flags, 0x80u);
    EXPECT_EQ(enums[0].flags, 0x40u);
    EXPECT_EQ(enums[1].flags, 0x30u);
    // Module flags of 0 become 4. A value already set is kept as it is, as the second module below
    // shows with 0x200.
    EXPECT_EQ(module.flags, 4u);
    EXPECT_EQ(module.version, 13);
    ASSERT_EQ(registered().size(), 1u);
    EXPECT_EQ(registered()[0].enumCount, 2);

    ModuleDefinition flagged{};
    flagged.name = "FlaggedZVK";
    flagged.flags = 0x200;
    registerModule(&flagged);
    EXPECT_EQ(flagged.flags, 0x200u);
    EXPECT_EQ(registered().back().flags, 0x200u);
    EXPECT_TRUE(lines().empty());
    // Null is ignored without a line in the log, so the number of registrations stays at two.
    registerModule(nullptr);
    EXPECT_EQ(registered().size(), 2u);
}

// A count without an array is logged but does not stop the module, unlike an extension or global
// methods, which are refused for the same mismatch.
TEST_F(RegistrationTest, ModuleListsWithoutArraysAreReportedAndTheModuleStillGoes) {
    ModuleDefinition module{};
    module.name = "BrokenZVK";
    module.methodCount = 2;
    module.propertyCount = 1;
    module.enumCount = 3;
    module.constantCount = 5;  // constants and structures are not checked
    registerModule(&module);
    // The order of the lines is the order of the checks: methods, properties, enums.
    EXPECT_EQ(lines(), (std::vector<std::string>{debugLine("Error: method array is nil while count is not zero!"),
                                                 debugLine("Error: property array is nil while count is not zero!"),
                                                 debugLine("Error: enum array is nil while count is not zero!")}));
    ASSERT_EQ(registered().size(), 1u);
    EXPECT_EQ(module.flags, 4u);
    // A host cannot read those lists; the simulated one says so.
    EXPECT_EQ(host().faults.size(), 4u);
    // The four belong to the lists with a count and no array: methods, properties, enums and
    // constants. They are expected, so they are taken off the host's list again.
    host().faults.clear();
}

// The module counterpart of the class conversion: the record is rewritten in place and its two
// lists are replaced by copies in the older layout.
TEST_F(RegistrationTest, VersionNineModuleTakesTheOlderLayout) {
    configure(2011.0);
    MethodDefinition methods[2] = {
        {functionAddress(&tableFunctionA), nullptr, "A", 0x0, 0, nullptr},
        {functionAddress(&tableFunctionB), nullptr, "B as Integer", 0x0, 0, nullptr},
    };
    ModuleDefinition module{};
    module.name = "OldZVK";
    module.methods = methods;
    module.methodCount = 2;
    // The same property record that the synthesized modules use, here to give the module a second
    // list to convert.
    module.properties = &debuggingProperty;
    module.propertyCount = 1;
    registerModule(&module);
    EXPECT_EQ(module.version, 9);
    EXPECT_NE(module.methods, methods);
    EXPECT_EQ(module.flags, 4u);
    ASSERT_EQ(registered().size(), 1u);
    const Registration& r = registered()[0];
    EXPECT_TRUE(r.olderLayout);
    ASSERT_EQ(r.methods.size(), 2u);
    EXPECT_EQ(r.methods[1].declaration, "B as Integer");
    // The default scope is also found in the converted copy, so it does not get lost when the list
    // is rebuilt in the older layout.
    EXPECT_EQ(r.methods[1].flags, 0x40u);
    ASSERT_EQ(r.properties.size(), 1u);
    EXPECT_EQ(r.properties[0].name, "Debugging");
    // The 12-word copy is given back; the two lists stay.
    EXPECT_EQ(platform().outstanding.size(), 2u);
}

// ---- allocation failures: warned, skipped, nothing half-built, start-up goes on ----

TEST_F(RegistrationTest, EveryFailedAllocationOfAnOlderClassSkipsIt) {
    configure(2011.0);
    {
        // A trial run with failing switched off. It counts the allocations, so the loop below
        // fails each of them once, without leaving out the last.
        ClassTables t;
        failAllocation(0);
        registerClass(&t.record);
    }
    const std::int64_t needed = platform().allocations;
    // Should a further list be converted one day, this stops the test and asks for a new count
    // instead of leaving an allocation untested.
    ASSERT_EQ(needed, 7) << "the 25-word copy and six lists";
    for (std::int64_t n = 1; n <= needed; ++n) {
        SCOPED_TRACE(n);
        configure(2011.0);
        // Both tables are made anew in each round, because a successful registration rewrites its
        // record and that record could not serve as input again.
        ClassTables failing;
        ClassTables next;
        failAllocation(n);
        registerClass(&failing.record);
        EXPECT_TRUE(registered().empty());
        EXPECT_TRUE(platform().outstanding.empty()) << "everything made for it is given back";
        // The version is still the 15 it was given and the pointers are the source lists: the
        // caller's record is not touched until all seven blocks are there.
        EXPECT_EQ(failing.record.version, 15);
        EXPECT_EQ(failing.record.methods, failing.methods);
        EXPECT_EQ(failing.events[0].hostSlot, nullptr);
        EXPECT_TRUE(lines().empty());
        // The failing allocation is already behind the counter, so the next class goes through.
        // One lost class does not end start-up.
        registerClass(&next.record);
        EXPECT_EQ(kinds(), std::vector<std::string>{"class ThingZVK"});
    }
}

// An older module needs three blocks: the 12-word copy, the method list and the property list.
// Whichever is refused, the module is skipped and the blocks already made are freed.
TEST_F(RegistrationTest, EveryFailedAllocationOfAnOlderModuleSkipsIt) {
    MethodDefinition methods[1] = {{functionAddress(&tableFunctionA), nullptr, "A", 0x0, 0, nullptr}};
    for (std::int64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        configure(2011.0);
        ModuleDefinition module{};
        module.name = "OldZVK";
        module.methods = methods;
        module.methodCount = 1;
        module.properties = &debuggingProperty;
        module.propertyCount = 1;
        failAllocation(n);
        registerModule(&module);
        EXPECT_TRUE(registered().empty());
        EXPECT_TRUE(platform().outstanding.empty());
        // The record still points at the source list and not at a converted copy that has been
        // freed.
        EXPECT_EQ(module.methods, methods);
    }
}

// Unlike the older layouts, which are skipped silently, a synthesized module leaves a warning. The
// text tells which of its three blocks was refused.
TEST_F(RegistrationTest, EveryFailedAllocationOfTheGlobalsModuleIsWarned) {
    const std::string expected[] = {kModuleWarning, kMethodsWarning, kModuleWarning};  // block, methods, name
    for (std::int64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        configure(2013.0);
        ExtensionAndGlobals tables;
        failAllocation(n);
        registerGlobalMethods(tables.globals, 2);
        EXPECT_TRUE(registered().empty());
        EXPECT_EQ(lines(), std::vector<std::string>{expected[n - 1]});
        std::set<void*> left = outstandingBlocks();
        // If the first block is refused there is nothing to keep. Later failures leave the module
        // block alone behind, still named by the global pointer, while the method array is given
        // back.
        EXPECT_EQ(left, n == 1 ? std::set<void*>{} : std::set<void*>{currentSynthesizedModule});
        // Start-up goes on with the next definition.
        failAllocation(0);
        // The next module starts with a block of its own, so the abandoned one does not get in its
        // way.
        registerClassExtension(&tables.extension);
        EXPECT_EQ(kinds(), std::vector<std::string>{"module WindowKorvatExtensionZVK"});
    }
}

TEST_F(RegistrationTest, EveryFailedAllocationOfAnExtensionModuleIsWarned) {
    // Builds the same extension for each round and sets the failing allocation last, right before
    // the registration, so that the count covers nothing but the registration itself.
    auto run = [this](std::int64_t failAt) {
        MethodDefinition sources[2] = {
            {functionAddress(&tableFunctionA), functionAddress(&tableFunctionB), "Size as Integer", 0, 0, nullptr},
            {functionAddress(&tableFunctionC), nullptr, "UpdateNowZVK", 0, 0, nullptr},
        };
        ClassDefinition extension{};
        extension.name = "Window";
        extension.methods = sources;
        extension.methodCount = 2;
        failAllocation(failAt);
        registerClassExtension(&extension);
    };
    configure(2021.03);
    run(0);
    ASSERT_EQ(registered().size(), 1u);
    // Block, methods, setter rewrite, assigns copy, getter rewrite, plain rewrite, name.
    const std::int64_t needed = platform().allocations;
    // The first record accounts for three of them: its setter is rewritten and then turned into
    // the assigns form in a second block, and its getter is rewritten separately.
    ASSERT_EQ(needed, 7);
    for (std::int64_t n = 1; n <= needed; ++n) {
        SCOPED_TRACE(n);
        configure(2021.03);
        run(n);
        EXPECT_TRUE(registered().empty());
        // The first and the last allocation are the module's block and name; the five between
        // belong to the methods, so a refused declaration is reported like a refused method array.
        EXPECT_EQ(lines(), std::vector<std::string>{n == 1 || n == needed ? kModuleWarning : kMethodsWarning});
        // Declarations finished before the failure are freed along with the method array, so at
        // most the module block remains.
        EXPECT_EQ(outstandingBlocks(), n == 1 ? std::set<void*>{} : std::set<void*>{currentSynthesizedModule});
        ExtensionAndGlobals tables;
        failAllocation(0);
        registerGlobalMethods(tables.globals, 2);
        EXPECT_EQ(kinds(), std::vector<std::string>{"module KorvatGlobalsZVK"});
    }
}

// Refuses all allocations rather than a single one, and registers one definition of each sort at a
// version with the older layout and at one with synthesized modules. What needs no block must
// still arrive.
TEST_F(RegistrationTest, WithNoMemoryAtAllStartUpStillReachesTheEnd) {
    for (double version : {2011.0, 2021.03}) {
        SCOPED_TRACE(version);
        configure(version);
        // Comes after configure, which sets up a fresh host in each round, and before the three
        // registrations it is meant to affect.
        platform().failAll = true;
        ClassTables t;
        ExtensionAndGlobals tables;
        registerClass(&t.record);
        registerClassExtension(&tables.extension);
        registerGlobalMethods(tables.globals, 2);
        // At 2011.0 the older class and extension are skipped without a line. Nothing in this log
        // shows the loss; it is seen from the registrations alone.
        if (version < 2013.0) {
            // The class and the extension need older copies; single methods need nothing.
            EXPECT_EQ(kinds(), (std::vector<std::string>{"method GlobalIdleTimeZVK as double",
                                                         "method BeepZVK(count as Integer)"}));
            EXPECT_TRUE(lines().empty());
        } else {
            // A current-layout class needs no memory; both modules do.
            EXPECT_EQ(kinds(), std::vector<std::string>{"class ThingZVK"});
            // One warning is for the extension's module and one for the globals; both stop at
            // their first block, so no method warning appears.
            EXPECT_EQ(lines(), (std::vector<std::string>{kModuleWarning, kModuleWarning}));
        }
        EXPECT_TRUE(platform().outstanding.empty());
    }
}

}  // namespace
}  // namespace korvat
