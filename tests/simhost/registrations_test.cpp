// The simulated host's reading of registered records: the layout the version
// word implies, and a report (never a crash) for what a host could not read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "definitions/records.h"
#include "simhost/registrations.h"

namespace simhost {
namespace {

using namespace korvat;

// Gives the records a real function address, so the function word adds no fault of its own to the
// counts checked below.
void someFunction() {}

// For cases where just the faults matter; the decoded registration is dropped.
std::vector<std::string> errorsOf(RegistrationKind kind, const void* record) {
    std::vector<std::string> errors;
    decodeRegistration(kind, record, errors);
    return errors;
}

// Searches each fault separately, so a fragment cannot match across two of them.
bool mentions(const std::vector<std::string>& errors, const std::string& text) {
    for (const std::string& e : errors)
        if (e.find(text) != std::string::npos) return true;
    return false;
}

// Spoils one thing at a time in an otherwise valid class and expects exactly one fault. One
// mistake must therefore not set off further reports, even where the spoiled count also has no
// array behind it.
TEST(RegistrationDecodingTest, WhatAHostCannotReadIsReported) {
    MethodDefinition method{functionAddress(&someFunction), nullptr, "Go", 0, 0, nullptr};
    struct Case {
        const char* what;
        std::function<void(ClassDefinition&)> spoil;
        const char* expected;
    };
    // The case with 10001 events leaves the event array null as well, yet the count is the sole
    // thing reported. The unknown version words likewise give a single fault, with nothing added
    // about the fields after them.
    const Case cases[] = {
        {"null name", [](ClassDefinition& c) { c.name = nullptr; }, "class name: null string"},
        {"negative count", [](ClassDefinition& c) { c.methodCount = -1; }, "class method: negative count -1"},
        {"nil array", [](ClassDefinition& c) { c.propertyCount = 2; }, "class property: null array with count 2"},
        {"implausible count", [](ClassDefinition& c) { c.eventCount = 10001; }, "class event: implausible count 10001"},
        {"version 8", [](ClassDefinition& c) { c.version = 8; }, "unknown version word 8"},
        {"version 14", [](ClassDefinition& c) { c.version = 14; }, "unknown version word 14"},
        {"unstamped", [](ClassDefinition& c) { c.version = 15; }, "unknown version word 15"},
        {"nil constants", [](ClassDefinition& c) { c.constantCount = 1; }, "class constant: null array with count 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh and zeroed for each case, so one case's damage does not reach the next and
        // unused arrays are null with count 0.
        ClassDefinition record{};
        record.version = 13;
        record.name = "ThingZVK";
        record.methods = &method;
        record.methodCount = 1;
        c.spoil(record);
        std::vector<std::string> errors = errorsOf(RegistrationKind::Class, &record);
        // Has to stop the case when it fails, because errors[0] is read on the next line.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(mentions(errors, c.expected)) << errors[0];
    }
    EXPECT_TRUE(mentions(errorsOf(RegistrationKind::Module, nullptr), "null record"));
}

TEST(RegistrationDecodingTest, MemberFaultsAreReportedWhereTheyAre) {
    // The null value is the mistake here; the name is valid, so the fault must point to the value.
    AttributeDefinition attribute{"Hidden", nullptr};
    MethodDefinition methods[2] = {{functionAddress(&someFunction), nullptr, "Fine", 0, 0, nullptr},
                                   {functionAddress(&someFunction), nullptr, nullptr, 0, 1, &attribute}};
    // Everything but the type stays zero. The null name is reported, while the null accessors are
    // not, as the total of four faults below shows.
    PropertyDefinition property{};
    property.type = "Integer";
    ModuleDefinition module{};
    module.version = 11;
    module.name = "ToolsZVK";
    module.methods = methods;
    module.methodCount = 2;
    module.properties = &property;
    module.propertyCount = 1;
    // A count without an array, which must be reported even though the members before it already
    // had faults.
    module.enumCount = 1;
    std::vector<std::string> errors;
    Registration r = decodeRegistration(RegistrationKind::Module, &module, errors);
    EXPECT_TRUE(mentions(errors, "module method 1 declaration: null string"));
    EXPECT_TRUE(mentions(errors, "module method 1 attribute 0 value: null string"));
    EXPECT_TRUE(mentions(errors, "module property 0 name: null string"));
    EXPECT_TRUE(mentions(errors, "module enum: null array with count 1"));
    // Four mistakes and four faults: decoding carries on after a bad member, and the good ones add
    // nothing.
    EXPECT_EQ(errors.size(), 4u);
    // The method with the null declaration still takes its place, so indexes in the registration
    // match those in the plug-in's array.
    ASSERT_EQ(r.methods.size(), 2u);
    EXPECT_EQ(r.methods[0].declaration, "Fine");

    // A method registered by itself has no owner and no index, so its faults begin with plain
    // "method".
    MethodDefinition single{nullptr, nullptr, nullptr, 0, -2, nullptr};
    errors = errorsOf(RegistrationKind::Method, &single);
    EXPECT_TRUE(mentions(errors, "method declaration: null string"));
    EXPECT_TRUE(mentions(errors, "method attributes: negative count -2"));
}

TEST(RegistrationDecodingTest, VersionNineIsReadAtTheOlderStrides) {
    // These end after the flags, which makes them 32 bytes on a 64-bit build against 40 in the
    // current layout. At the current stride the second method would be read 8 bytes too far in, so
    // its declaration below proves the stride.
    MethodDefinitionOlder methods[2] = {{functionAddress(&someFunction), nullptr, "First", 0x4},
                                        {functionAddress(&someFunction), nullptr, "Second as Integer", 0x308}};
    PropertyDefinitionOlder properties[2] = {{nullptr, "A", "Integer", 0x21, instanceField(), nullptr, 8, {0, 0, 0}},
                                             {"G", "B", "String", 0x0, nullptr, nullptr, 0, {0, 0, 0}}};
    // The array's own address serves as a convenient nonnull word, to show that the second event's
    // slot is passed on unchanged.
    EventDefinitionOlder events[2] = {{"One", nullptr}, {"Two", events}};
    // Two reserved words instead of four, so this stride is shorter as well: 24 bytes against 40
    // on a 64-bit build.
    ConstantDefinitionOlder constants[2] = {{"kA = 1", {0, 0}}, {"kB = 2", {0, 0}}};
    ClassDefinition record{};
    record.version = 9;
    record.name = "OldZVK";
    // The class declares its arrays with the current types, so the older ones need a cast. The
    // version word 9 alone tells the decoder which stride to use; the elements must not be read
    // through the cast pointer.
    record.methods = reinterpret_cast<MethodDefinition*>(methods);
    record.methodCount = 2;
    record.properties = reinterpret_cast<PropertyDefinition*>(properties);
    record.propertyCount = 2;
    record.events = reinterpret_cast<EventDefinition*>(events);
    record.eventCount = 2;
    record.constants = reinterpret_cast<ConstantDefinition*>(constants);
    record.constantCount = 2;
    std::vector<std::string> errors;
    Registration r = decodeRegistration(RegistrationKind::Class, &record, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(r.olderLayout);
    ASSERT_EQ(r.methods.size(), 2u);
    EXPECT_EQ(r.methods[1].declaration, "Second as Integer");
    EXPECT_EQ(r.methods[1].flags, 0x308u);
    ASSERT_EQ(r.properties.size(), 2u);
    EXPECT_EQ(r.properties[1].group, "G");
    EXPECT_EQ(r.properties[0].param, 8u);
    EXPECT_EQ(r.events[1].declaration, "Two");
    EXPECT_EQ(r.events[1].hostSlot, reinterpret_cast<std::uintptr_t>(events));
    EXPECT_EQ(r.constants[1], "kB = 2");

    // Words 16 and 17 exist in the older layout but must be empty.
    AttributeDefinition attribute{"Deprecated", ""};
    // Added after the clean decoding above, so the fault can come only from these two words.
    record.attributes = &attribute;
    record.attributeCount = 1;
    EXPECT_TRUE(mentions(errorsOf(RegistrationKind::Class, &record), "class attributes in the older layout"));

    // A version-9 module has no flags word.
    ModuleDefinition module{};
    module.version = 9;
    module.name = "OldModuleZVK";
    module.methods = reinterpret_cast<MethodDefinition*>(methods);
    module.methodCount = 2;
    // Set on purpose to a value that must not be read: the decoded flags below are 0, not 4.
    module.flags = 4;
    Registration m = decodeRegistration(RegistrationKind::Module, &module, errors);
    EXPECT_TRUE(m.olderLayout);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.methods[1].declaration, "Second as Integer");
}

TEST(RegistrationDecodingTest, StringsAreCopiedOutAtRegistration) {
    // A writable array, not a literal, so that the text can be changed after registration.
    char declaration[] = "Before as Integer";
    MethodDefinition single{functionAddress(&someFunction), nullptr, declaration, 0x308, 0, nullptr};
    std::vector<std::string> errors;
    Registration r = decodeRegistration(RegistrationKind::Method, &single, errors);
    // Had the registration kept the pointer instead of the characters, its declaration would now
    // begin with X.
    declaration[0] = 'X';
    EXPECT_EQ(r.methods[0].declaration, "Before as Integer");
    // A single method's record carries no version word, so the registration reports 0.
    EXPECT_EQ(r.version, 0);
    EXPECT_FALSE(r.olderLayout) << "single methods are always read in the current layout";
}

TEST(RegistrationDecodingTest, JsonShowsFlagsInHexAndDeclarationsAsReceived) {
    AttributeDefinition hidden{"Hidden", ""};
    MethodDefinition methods[1] = {
        {functionAddress(&someFunction), nullptr, "Size(extends ref as FolderItem) as Integer", 0x30C, 1, &hidden}};
    // The getter is a function and the setter the instance-field marker, so the output must tell
    // the two kinds of accessor word apart.
    PropertyDefinition property{nullptr,         "Debugging", "Boolean", 0x26, functionAddress(&someFunction),
                                instanceField(), 0,           {0, 0, 0}, 1,    &hidden};
    ModuleDefinition module{};
    module.version = 13;
    module.name = "FolderItemKorvatExtensionZVK";
    module.methods = methods;
    module.methodCount = 1;
    module.properties = &property;
    module.propertyCount = 1;
    module.flags = 0x200;
    std::vector<std::string> errors;
    nlohmann::json j = toJson(decodeRegistration(RegistrationKind::Module, &module, errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(j["kind"], "module");
    EXPECT_EQ(j["layout"], "current");
    EXPECT_EQ(j["version"], 13);
    // Flags are written as text, with a 0x prefix and capital hex digits, as 0x30C below shows;
    // the version stays a number.
    EXPECT_EQ(j["flags"], "0x200");
    EXPECT_EQ(j["methods"][0]["declaration"], "Size(extends ref as FolderItem) as Integer");
    EXPECT_EQ(j["methods"][0]["flags"], "0x30C");
    // A word stands in for the address, so the output does not depend on where the function was
    // loaded.
    EXPECT_EQ(j["methods"][0]["function"], "function");
    // A null word becomes JSON null instead of an empty string or a missing key, and the
    // property's null group is treated the same way.
    EXPECT_TRUE(j["methods"][0]["setterFunction"].is_null());
    EXPECT_EQ(j["methods"][0]["attributes"][0]["name"], "Hidden");
    EXPECT_EQ(j["properties"][0]["setter"], "instanceField");
    EXPECT_TRUE(j["properties"][0]["group"].is_null());

    ClassDefinition record{};
    record.version = 9;
    record.name = "Window";
    // The same record type under another kind: the kind decides the label and the version word 9
    // the layout.
    nlohmann::json c = toJson(decodeRegistration(RegistrationKind::ClassExtension, &record, errors));
    EXPECT_EQ(c["kind"], "class extension");
    EXPECT_EQ(c["layout"], "older");
    EXPECT_TRUE(c["superName"].is_null());
}

}  // namespace
}  // namespace simhost
