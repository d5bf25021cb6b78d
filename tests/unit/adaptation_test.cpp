// Member flag rewriting and the older-layout copies read by definition-version-9 hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "definitions/adaptation.h"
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

using testing::ClassTables;
using testing::InProcessTest;
using testing::pointerText;

// The nearest double under a version, so a case using it and a case using the version itself pin
// down which side of the threshold the version belongs to.
double below(double version) { return std::nextafter(version, 0.0); }

std::string wrongParameters(const char* function, const void* array, int count) {
    return std::string("Error: ") + function + " called with wrong parameters: " + pointerText(array) + " " +
           std::to_string(count);
}

// Sets the process-wide versions that the conversions read and frees the blocks they return. The
// platform of the in-process fixture records the allocations, so tests can check block sizes and
// what is still outstanding.
class AdaptationTest : public InProcessTest {
protected:
    // Sets both globals together, so the definition version cannot disagree with the host version
    // it derives from. For 2011.0 the result is 9, the version of the older layouts.
    void configure(double version) {
        hostVersion = version;
        definitionVersion = definitionVersionFor(version);
    }
    // Older-layout blocks are the caller's in these tests.
    void release(void* block) { platform::freeBlock(block); }
};

// One flag word given to adaptMemberFlags at a host version, and the word expected back.
struct FlagCase {
    double version;
    std::uint32_t in;
    std::uint32_t out;
};

TEST_F(AdaptationTest, MemberFlagsAroundTheThresholds) {
    const double justBelow2020 = below(versions::k2020_02);
    const double justBelow2010 = below(versions::k2010_029);
    // Two rewritings are covered, each ending in 0x4. Below 2020.02, 0x308 loses 0x300 and 0x8 and
    // gains 0x4, so 0x80308 becomes 0x80004. From 2010.029 on, 0x40000 is replaced by 0x4, while
    // an earlier host just loses the bit: 0x40021 becomes 0x21. At 2020.02 only the second
    // applies, so 0x40308 becomes 0x30C.
    const FlagCase cases[] = {
        {justBelow2020, 0x308, 0x4},
        {justBelow2020, 0x30C, 0x4},
        {justBelow2020, 0x708, 0x708},  // 0x400 set: not the newer marking
        {justBelow2020, 0x200, 0x200},
        {justBelow2020, 0x300, 0x300},      // 0x8 missing
        {justBelow2020, 0x80308, 0x80004},  // other bits pass through
        {versions::k2020_02, 0x308, 0x308},
        {versions::k2021_03, 0x30C, 0x30C},
        {versions::k2010_029, 0x40000, 0x4},
        {justBelow2010, 0x40000, 0x0},
        {0.0, 0x40000, 0x0},
        {0.0, 0x40004, 0x4},
        {versions::k2013_0, 0x40004, 0x4},
        {justBelow2010, 0x40021, 0x21},
        // Below 2020.02 a word with both markings loses both.
        {justBelow2020, 0x40308, 0x4},
        {justBelow2010, 0x40308, 0x4},
        {versions::k2020_02, 0x40308, 0x30C},
        {3000.0, 0x40000, 0x4},
    };
    for (const FlagCase& c : cases) {
        // Seventeen significant digits tell any two doubles apart, so a failure at a threshold
        // shows which of two neighbouring versions it came from.
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "flags 0x" << c.in << " host " << std::dec << std::setprecision(17) << c.version);
        configure(c.version);
        std::uint32_t once = adaptMemberFlags(c.in);
        EXPECT_EQ(once, c.out);
        // Results must be stable, because a table that is registered twice goes through the
        // rewriting twice.
        EXPECT_EQ(adaptMemberFlags(once), once) << "adapting twice changes the word";
    }
}

TEST_F(AdaptationTest, ClassFlagsVisitTheClassAndEveryListAndSkipEmptyOnes) {
    // At 2019.0 both rewritings apply, so 0x308 and 0x40000 each become 0x4, and one host version
    // is enough to show that a list was visited.
    configure(2019.0);
    MethodDefinition methods[2] = {{nullptr, nullptr, "a", 0x308, 0, nullptr},
                                   {nullptr, nullptr, "b", 0x40000, 0, nullptr}};
    MethodDefinition shared[1] = {{nullptr, nullptr, "c", 0x30C, 0, nullptr}};
    PropertyDefinition properties[1] = {};
    properties[0].flags = 0x40000;
    PropertyDefinition sharedProperties[1] = {};
    sharedProperties[0].flags = 0x308;
    // A list with count 0 is not visited, even with a pointer.
    MethodDefinition notVisited[1] = {{nullptr, nullptr, "d", 0x308, 0, nullptr}};

    ClassDefinition c{};
    // 0x40000 turns into 0x4, while 0x200 alone is not the 0x308 marking and stays: the class ends
    // with 0x204.
    c.flags = 0x40200;
    c.methods = methods;
    c.methodCount = 2;
    c.sharedMethods = shared;
    c.sharedMethodCount = 1;
    c.properties = properties;
    c.propertyCount = 1;
    c.sharedProperties = sharedProperties;
    c.sharedPropertyCount = 1;
    adaptClassFlags(&c);
    EXPECT_EQ(c.flags, 0x204u);
    EXPECT_EQ(methods[0].flags, 0x4u);
    EXPECT_EQ(methods[1].flags, 0x4u);
    EXPECT_EQ(shared[0].flags, 0x4u);
    EXPECT_EQ(properties[0].flags, 0x4u);
    EXPECT_EQ(sharedProperties[0].flags, 0x4u);

    // A list is walked only when its pointer is set and its count is above zero. Here each half of
    // that condition fails once: methods has a pointer but no count, and properties has a count
    // but no pointer, which would be dereferenced if the count alone decided.
    ClassDefinition empty{};
    empty.methods = notVisited;
    empty.methodCount = 0;
    empty.properties = nullptr;
    empty.propertyCount = 3;  // a null list is never walked
    adaptClassFlags(&empty);
    EXPECT_EQ(notVisited[0].flags, 0x308u);

    // Registered twice (two extensions sharing a table): the same state.
    adaptClassFlags(&c);
    EXPECT_EQ(methods[0].flags, 0x4u);
    EXPECT_EQ(c.flags, 0x204u);
}

// One row per Fix… function: calls it with a given array pointer and count.
struct FixFunction {
    // The name as it appears in the logged error, which is also used to label a failure.
    const char* name;
    std::function<void*(void* array, std::int32_t count)> call;
};

// The functions take and return different record types. Each lambda casts the untyped array to its
// own type and the result back, so that one loop can put all of them through the same pairs.
std::vector<FixFunction> fixFunctions() {
    return {
        {"FixProperties",
         [](void* a, std::int32_t n) {
             return static_cast<void*>(FixProperties(static_cast<PropertyDefinition*>(a), n));
         }},
        {"FixMethods",
         [](void* a, std::int32_t n) { return static_cast<void*>(FixMethods(static_cast<MethodDefinition*>(a), n)); }},
        {"FixConstants",
         [](void* a, std::int32_t n) {
             return static_cast<void*>(FixConstants(static_cast<ConstantDefinition*>(a), n));
         }},
        {"FixEvents",
         [](void* a, std::int32_t n) { return static_cast<void*>(FixEvents(static_cast<EventDefinition*>(a), n)); }},
        {"FixStructures",
         [](void* a, std::int32_t n) {
             return static_cast<void*>(FixStructures(static_cast<StructureDefinition*>(a), n));
         }},
        {"FixEnums",
         [](void* a, std::int32_t n) { return static_cast<void*>(FixEnums(static_cast<EnumDefinition*>(a), n)); }},
    };
}

TEST_F(AdaptationTest, PairsThatDisagreeAreLoggedWithoutPrefixWhateverTheSwitch) {
    // With debugging off, any line that shows up below was written regardless of the switch.
    ASSERT_FALSE(debugEnabled());
    // Only the address matters: the calls that receive it have a count of 0, so no record is read
    // from it.
    alignas(8) unsigned char records[256] = {};
    for (const FixFunction& f : fixFunctions()) {
        SCOPED_TRACE(f.name);
        clearLines();
        EXPECT_EQ(f.call(nullptr, 0), nullptr);
        EXPECT_TRUE(lines().empty()) << "an empty list is not an error";

        // Both disagreeing pairs give null and one line each, in call order: a pointer with no
        // records, then three records with no pointer. Null with 0 was the valid empty list.
        EXPECT_EQ(f.call(records, 0), nullptr);
        EXPECT_EQ(f.call(nullptr, 3), nullptr);
        std::vector<std::string> expected = {wrongParameters(f.name, records, 0), wrongParameters(f.name, nullptr, 3)};
        EXPECT_EQ(lines(), expected);
    }
    // The pair is checked before memory is asked for, so neither the empty list nor the faulty
    // pairs reach the allocator.
    EXPECT_EQ(platform().allocations, 0);
}

TEST_F(AdaptationTest, AFailedCopyGivesNullQuietly) {
    MethodDefinition methods[2] = {};
    // From here each allocation fails. The arguments are valid, so null with an empty log means
    // the failure itself is not reported.
    platform().failAll = true;
    EXPECT_EQ(FixMethods(methods, 2), nullptr);
    EventDefinition events[2] = {};
    EXPECT_EQ(FixEvents(events, 2), nullptr);
    // The slot of the source record is written only when there is a copy to lead to; after a
    // failure it keeps its old value.
    EXPECT_EQ(events[0].hostSlot, nullptr);
    EXPECT_TRUE(lines().empty());
}

TEST_F(AdaptationTest, MethodsAreCopiedAtTheOlderStride) {
    AttributeDefinition attribute[1] = {{"Deprecated", ""}};
    // The function addresses are just distinct non-null values and are never called. The second
    // record has a setter and no function, so mixing up the two fields would show, and the first
    // has an attribute, for which the older record has no field.
    MethodDefinition methods[3] = {
        {functionAddress(&adaptMemberFlags), nullptr, "One as integer", 0x4, 1, attribute},
        {nullptr, functionAddress(&adaptClassFlags), "Two", 0x21, 0, nullptr},
        {functionAddress(&FixMethods), nullptr, "Three(a as string)", 0x308, 0, nullptr},
    };
    MethodDefinitionOlder* copy = FixMethods(methods, 3);
    ASSERT_NE(copy, nullptr);
    // The platform keeps the size of each block by its address: one block holds all three records,
    // with no header or terminator.
    EXPECT_EQ(platform().outstanding.at(copy), 3 * sizeof(MethodDefinitionOlder));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy[i].function, methods[i].function);
        EXPECT_EQ(copy[i].setterFunction, methods[i].setterFunction);
        EXPECT_EQ(copy[i].declaration, methods[i].declaration);
        // Flags are copied as they stand, so the 0x308 of the third record is still 0x308 in the
        // copy.
        EXPECT_EQ(copy[i].flags, methods[i].flags);
    }
    // Four fields per record, nothing between them, at the widths of this build.
    const testing::RecordWords& words = testing::olderMethodWords();
    // These reads go by word position instead of by struct member: the arguments are the block,
    // the field's position and the record's index. Position 2 of record 1 is the declaration of
    // "Two". A reordered or padded struct would pass the member checks above and fail here.
    EXPECT_EQ(words.read(copy, 2, 1), testing::wordOf(methods[1].declaration));
    EXPECT_EQ(words.read(copy, 3, 2), 0x308u);
    EXPECT_EQ(platform().outstanding.at(copy), 3 * words.size());
    release(copy);
}

TEST_F(AdaptationTest, EveryOtherRecordKeepsItsLeadingWords) {
    PropertyDefinition p[2] = {};
    // The checks look mostly at the record with index 1, since a wrong stride does not show in the
    // first record. Neighbouring fields hold different values, so a shifted copy cannot match by
    // chance.
    p[1] = {"group", "Name", "String", 0x21, instanceField(), nullptr, 12, {1, 2, 3}, 5, nullptr};
    auto* pc = FixProperties(p, 2);
    ASSERT_NE(pc, nullptr);
    EXPECT_STREQ(pc[1].group, "group");
    EXPECT_STREQ(pc[1].name, "Name");
    EXPECT_STREQ(pc[1].type, "String");
    EXPECT_EQ(pc[1].flags, 0x21u);
    EXPECT_EQ(pc[1].getter, instanceField());
    EXPECT_EQ(pc[1].setter, nullptr);
    EXPECT_EQ(pc[1].param, 12u);
    EXPECT_EQ(pc[1].reserved[2], 3u);
    EXPECT_EQ(platform().outstanding.at(pc), 2 * sizeof(PropertyDefinitionOlder));

    // Here the first record carries the reserved words, and the first two of them, 7 and 8, are
    // checked in the copy.
    ConstantDefinition k[2] = {{"kA = 1", {7, 8, 9, 10}}, {"kB = 2", {0, 0, 0, 0}}};
    auto* kc = FixConstants(k, 2);
    ASSERT_NE(kc, nullptr);
    EXPECT_STREQ(kc[1].declaration, "kB = 2");
    EXPECT_EQ(kc[0].reserved[0], 7u);
    EXPECT_EQ(kc[0].reserved[1], 8u);
    EXPECT_EQ(platform().outstanding.at(kc), 2 * sizeof(ConstantDefinitionOlder));

    // The records count upwards, so a value names its place: 14 can only be word 3 of the second
    // structure.
    StructureDefinition s[2] = {{{1, 2, 3, 4, 5, 6}}, {{11, 12, 13, 14, 15, 16}}};
    auto* sc = FixStructures(s, 2);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc[1].word[0], 11u);
    EXPECT_EQ(sc[1].word[3], 14u);
    EXPECT_EQ(platform().outstanding.at(sc), 2 * sizeof(StructureDefinitionOlder));

    EnumDefinition e[2] = {{1, 2, 3, 4, 5, 6, 7}, {21, 22, 23, 24, 25, 26, 27}};
    auto* ec = FixEnums(e, 2);
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec[1].word0, 21u);
    EXPECT_EQ(ec[1].flags, 23u);
    EXPECT_EQ(ec[1].word4, 25u);
    EXPECT_EQ(platform().outstanding.at(ec), 2 * sizeof(EnumDefinitionOlder));

    // Each function returned a separate block that belongs to the caller, so the four are freed
    // one by one.
    for (void* block : {static_cast<void*>(pc), static_cast<void*>(kc), static_cast<void*>(sc), static_cast<void*>(ec)})
        release(block);
    EXPECT_TRUE(lines().empty());
}

TEST_F(AdaptationTest, EventsLeadToTheirCopies) {
    EventDefinition events[2] = {{"Changed(flags as integer)", nullptr, {0, 0}}, {"Closed", nullptr, {0, 0}}};
    EventDefinitionOlder* copy = FixEvents(events, 2);
    ASSERT_NE(copy, nullptr);
    // Besides making the copy, FixEvents writes into the source array: each event's slot receives
    // the address of its own copy. For the second event that is one older record past the start of
    // the block.
    EXPECT_EQ(events[0].hostSlot, static_cast<void*>(copy));
    EXPECT_EQ(events[1].hostSlot, static_cast<void*>(reinterpret_cast<char*>(copy) + sizeof(EventDefinitionOlder)));
    EXPECT_STREQ(copy[0].declaration, "Changed(flags as integer)");
    EXPECT_STREQ(copy[1].declaration, "Closed");
    // The copies carry the slot as it was before: the static value.
    EXPECT_EQ(copy[0].hostSlot, nullptr);
    EXPECT_EQ(copy[1].hostSlot, nullptr);
    // declaration, hostSlot, declaration, hostSlot
    const testing::RecordWords& words = testing::olderEventWords();
    EXPECT_EQ(sizeof(EventDefinitionOlder), words.size());
    // Position 0 of record 1 is the second declaration and position 1 its slot, which confirms the
    // two-word record whatever the struct's member names say.
    EXPECT_EQ(words.read(copy, 0, 1), testing::wordOf(events[1].declaration));
    EXPECT_EQ(words.read(copy, 1, 1), 0u);
    release(copy);
}

TEST_F(AdaptationTest, ClassCopyHasTheOlderLayoutAndNoAttributes) {
    configure(2011.0);
    // The version and layouts expected below hold only for definition version 9, so the test stops
    // here if 2011.0 maps to another.
    ASSERT_EQ(definitionVersion, 9);
    ClassTables t;
    t.record.dataOffset = 8;
    // The instance and interface pointers are arbitrary non-null addresses. The copy must carry
    // them over unchanged, unlike the member lists, which are replaced by converted blocks.
    t.record.eventInstances = &t.record;
    t.record.eventInstanceCount = 4;
    t.record.interfaces = t.events;
    ClassDefinitionOlder* copy = downConvertClass(&t.record);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(platform().outstanding.at(copy), sizeof(ClassDefinitionOlder));
    EXPECT_EQ(copy->version, 9);
    EXPECT_STREQ(copy->name, "ThingZVK");
    EXPECT_STREQ(copy->superName, "Base");
    EXPECT_EQ(copy->dataSize, 20);
    EXPECT_EQ(copy->dataOffset, 8);
    EXPECT_EQ(copy->constructor, t.record.constructor);
    EXPECT_EQ(copy->destructor, t.record.destructor);
    EXPECT_EQ(copy->flags, 0x200u);
    EXPECT_EQ(copy->eventInstances, t.record.eventInstances);
    EXPECT_EQ(copy->eventInstanceCount, 4);
    EXPECT_EQ(copy->interfaces, t.record.interfaces);
    EXPECT_EQ(copy->attributes, nullptr);
    EXPECT_EQ(copy->attributeCount, 0);

    // The list pointers in the copy are declared with other record types although they lead to
    // older records. They have to be cast before indexing, or an index above 0 would use the wrong
    // stride.
    auto olderProperties = reinterpret_cast<PropertyDefinitionOlder*>(copy->properties);
    auto olderMethods = reinterpret_cast<MethodDefinitionOlder*>(copy->methods);
    auto olderShared = reinterpret_cast<MethodDefinitionOlder*>(copy->sharedMethods);
    EXPECT_STREQ(olderProperties[1].name, "Second");
    EXPECT_EQ(copy->propertyCount, 2);
    EXPECT_STREQ(olderMethods[2].declaration, "Third");
    EXPECT_EQ(olderMethods[0].function, t.methods[0].function);
    EXPECT_EQ(copy->methodCount, 3);
    EXPECT_STREQ(reinterpret_cast<EventDefinitionOlder*>(copy->events)[0].declaration, "Fired(flags as Integer)");
    // Converting the class also links its static events to their copies, so the event table
    // changes even though the class record does not.
    EXPECT_EQ(t.events[0].hostSlot, static_cast<void*>(copy->events));
    EXPECT_STREQ(reinterpret_cast<ConstantDefinitionOlder*>(copy->constants)[1].declaration, "kTwo = 2");
    EXPECT_STREQ(reinterpret_cast<PropertyDefinitionOlder*>(copy->sharedProperties)[0].name, "Shared");
    EXPECT_STREQ(olderShared[1].declaration, "SharedSecond as Boolean");
    EXPECT_EQ(copy->sharedMethodCount, 2);
    // The record itself is untouched.
    EXPECT_EQ(t.record.version, 15);
    // The source keeps its own list pointer; the converted list is reachable through the copy
    // alone.
    EXPECT_EQ(t.record.methods, t.methods);

    // The caller owns seven blocks: six lists and the class copy. Freeing the class copy does not
    // free its lists, so they go first, while their pointers can still be read from it. The empty
    // outstanding map then shows that there was no further block.
    for (void* list : {static_cast<void*>(copy->properties), static_cast<void*>(copy->methods),
                       static_cast<void*>(copy->events), static_cast<void*>(copy->constants),
                       static_cast<void*>(copy->sharedProperties), static_cast<void*>(copy->sharedMethods)})
        release(list);
    release(copy);
    EXPECT_TRUE(platform().outstanding.empty());
}

TEST_F(AdaptationTest, ClassListsAreConvertedInTheirOrderAndCountsKept) {
    configure(2011.0);
    alignas(8) unsigned char somewhere[128] = {};
    ClassDefinition c{};
    c.properties = nullptr;
    c.propertyCount = 2;
    c.methods = reinterpret_cast<MethodDefinition*>(somewhere);
    c.methodCount = 0;
    c.events = nullptr;
    c.eventCount = 1;
    c.constants = nullptr;
    c.constantCount = 4;
    c.sharedProperties = nullptr;
    c.sharedPropertyCount = 6;
    c.sharedMethods = nullptr;
    c.sharedMethodCount = 5;
    ClassDefinitionOlder* copy = downConvertClass(&c);
    ASSERT_NE(copy, nullptr);
    // Shared methods come before shared properties here, the reverse of the instance lists, where
    // properties come first.
    std::vector<std::string> expected = {
        wrongParameters("FixProperties", nullptr, 2), wrongParameters("FixMethods", somewhere, 0),
        wrongParameters("FixEvents", nullptr, 1),     wrongParameters("FixConstants", nullptr, 4),
        wrongParameters("FixMethods", nullptr, 5),    wrongParameters("FixProperties", nullptr, 6),
    };
    EXPECT_EQ(lines(), expected);
    // A list that could not be converted becomes null in the copy, but its count is passed on
    // unchanged; a null list with a count of 2 is therefore possible in the result.
    EXPECT_EQ(copy->properties, nullptr);
    EXPECT_EQ(copy->propertyCount, 2);
    EXPECT_EQ(copy->methods, nullptr);
    EXPECT_EQ(copy->methodCount, 0);
    EXPECT_EQ(copy->constantCount, 4);
    EXPECT_EQ(copy->sharedPropertyCount, 6);
    EXPECT_EQ(copy->sharedMethodCount, 5);
    release(copy);
}

TEST_F(AdaptationTest, CopiesFailWhenTheirBlockCannotBeHad) {
    ClassTables t;
    // The class's own block is the first one asked for. When it cannot be had, the conversion
    // stops before any list is copied, so nothing is left to free.
    platform().failAt = 1;
    EXPECT_EQ(downConvertClass(&t.record), nullptr);
    ModuleDefinition m{};
    // Attempts are counted across both calls: the failed class block was the first, so the
    // module's block is the second. The module's lists are all empty and need no blocks.
    platform().failAt = 2;
    EXPECT_EQ(downConvertModule(&m), nullptr);
    EXPECT_TRUE(platform().outstanding.empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(AdaptationTest, ModuleCopyHasTwelveWordsInItsOrder) {
    configure(2011.0);
    // Methods and structures are valid lists and give real copies. The other three are null with a
    // count, so each logs one line.
    MethodDefinition methods[1] = {{nullptr, nullptr, "Go", 0, 0, nullptr}};
    StructureDefinition structures[1] = {{{1, 2, 3, 4, 5, 6}}};
    ModuleDefinition m{};
    m.version = 15;
    m.name = "Mod";
    m.methods = methods;
    m.methodCount = 1;
    m.constants = nullptr;
    m.constantCount = 2;
    m.properties = nullptr;
    m.propertyCount = 1;
    m.structures = structures;
    m.structureCount = 1;
    m.enums = nullptr;
    m.enumCount = 3;
    m.flags = 0x200;
    ModuleDefinitionOlder* copy = downConvertModule(&m);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(platform().outstanding.at(copy), sizeof(ModuleDefinitionOlder));
    EXPECT_EQ(copy->version, 9);
    EXPECT_STREQ(copy->name, "Mod");
    EXPECT_STREQ(reinterpret_cast<MethodDefinitionOlder*>(copy->methods)[0].declaration, "Go");
    EXPECT_EQ(reinterpret_cast<StructureDefinitionOlder*>(copy->structures)[0].word[3], 4u);
    EXPECT_EQ(copy->constantCount, 2);
    EXPECT_EQ(copy->enumCount, 3);
    // The lines follow the order of conversion: constants, properties, enums. The two valid lists
    // add nothing in between.
    std::vector<std::string> expected = {wrongParameters("FixConstants", nullptr, 2),
                                         wrongParameters("FixProperties", nullptr, 1),
                                         wrongParameters("FixEnums", nullptr, 3)};
    EXPECT_EQ(lines(), expected);
    // The three faulty lists are null in the copy, which leaves three blocks to free, again with
    // the lists before the module that points to them.
    release(copy->methods);
    release(copy->structures);
    release(copy);
}

}  // namespace
}  // namespace korvat
