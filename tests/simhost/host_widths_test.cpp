// The simulated host holds a plug-in to the host's widths: records are read at
// the host's own offsets, pointer words are probed before they are followed,
// the instance-field marker must be all ones at address width, and on a 64-bit
// build everything the host hands out lies above 4 GiB, so a word kept in 32
// bits anywhere shows as a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "definitions/records.h"
#include "host/encodings.h"
#include "host/widths.h"
#include "simhost/high_memory.h"
#include "simhost/plugin_classes.h"
#include "simhost/record_layouts.h"
#include "simhost/registrations.h"
#include "simhost/simhost.h"

namespace simhost {
namespace {

// Picks the expected number wherever the two builds differ, and skips cases that mean nothing when
// an address is itself 32 bits wide.
constexpr bool k64 = korvat::kWidth64;

// ---- hand-made records ----

// The widths a test lays a field out at; Word64 is a field widened by mistake.
enum class Put { Address, Word32, Word64 };

// The value is carried at 64 bits whatever the field's width. Records::add copies just its low
// bytes, so a field put at Word32 loses the upper half of its value.
struct FieldBytes {
    Put width;
    std::uint64_t value;
};

// Word64 is 8 bytes on both builds, so a widened field is wrong on 32 bits as well as on 64.
std::size_t widthOf(Put p) {
    return p == Put::Address ? sizeof(korvat::AddressWord) : p == Put::Word32 ? sizeof(korvat::Word32) : 8;
}

// Records as raw bytes, each field at its natural alignment, arrays at each
// record's natural stride, followed by zeros (a host that reads further than
// the plug-in wrote finds zeros, not another allocation).
class Records {
public:
    using Fields = std::vector<FieldBytes>;

    // An array of records; returns its address.
    std::uintptr_t add(std::initializer_list<Fields> records) {
        // The bytes grow in a scratch vector whose buffer may move, so the address is taken only
        // after the finished array has been copied into storage_.
        std::vector<unsigned char> bytes;
        for (const Fields& record : records) {
            std::size_t alignment = 1, start = bytes.size();
            for (const FieldBytes& f : record) {
                std::size_t width = widthOf(f.width);
                alignment = std::max(alignment, width);
                // Rounds the offset within the record up to a multiple of the field's width, and
                // resize fills the gap with zeros. With 28 bytes used, an 8-byte field goes to (28
                // + 7) / 8 * 8 = 32, while a 4-byte field stays at 28.
                bytes.resize(start + (bytes.size() - start + width - 1) / width * width);
                std::size_t at = bytes.size();
                bytes.resize(at + width);
                std::memcpy(bytes.data() + at, &f.value, width);  // little-endian: the low bytes
            }
            // Tail padding up to the widest field, which fixes the stride. One address and four
            // 32-bit words take 24 bytes on a 64-bit build, whereas five addresses take 40, so
            // narrowing a field also moves the next record.
            bytes.resize(start + (bytes.size() - start + alignment - 1) / alignment * alignment);
        }
        // These zeros follow the last record only. Between records there is nothing but alignment
        // padding, as in a real array.
        bytes.resize(bytes.size() + 512, 0);
        // Whole 64-bit words keep every record naturally aligned.
        auto& storage = storage_.emplace_back((bytes.size() + 7) / 8, 0);
        // Storage was rounded up to whole words, so it is never shorter than the bytes copied
        // here.
        std::memcpy(storage.data(), bytes.data(), bytes.size());
        // An outer record stores this address as a plain field value, so inner arrays have to be
        // added before the record that points to them.
        return reinterpret_cast<std::uintptr_t>(storage.data());
    }

private:
    // Owns the arrays until the Records object is destroyed, so that object must outlive the
    // decoding. Appending to a deque leaves existing elements where they are, which keeps
    // addresses already stored in other records good.
    std::deque<std::vector<std::uint64_t>> storage_;
};

constexpr Put A = Put::Address;
constexpr Put W = Put::Word32;

// The callers pass string literals, which live for the whole program, so Records need not own the
// characters.
std::uint64_t text(const char* s) { return reinterpret_cast<std::uintptr_t>(s); }

void someFunction() {}
// The decoder probes function words, so the valid default has to be the address of real code.
std::uint64_t function() { return reinterpret_cast<std::uintptr_t>(&someFunction); }

// Computed at address width and then widened with zeros: 0xFFFFFFFF on a 32-bit build, sixty-four
// one bits on a 64-bit build.
const std::uint64_t kMarker = ~std::uintptr_t{0};
// Below 64 KiB: never mapped on either system.
constexpr std::uint64_t kUnmapped = 0x8000;

// What a case may lay out differently from the host's rule.
struct Shape {
    // The defaults lay records out by the host's rule, so a case changes one member and any fault
    // comes from that change.
    Put countWidth = W;     // a count word
    Put reservedWidth = A;  // the reserved words
    std::uint64_t marker = kMarker;
    // Because 0 stands for the valid default, this and the next two members cannot ask for a null
    // word.
    std::uint64_t function = 0;     // 0: a valid function
    std::uint64_t declaration = 0;  // 0: a valid string
    std::uint64_t attributes = 0;   // 0: a valid attribute array
};

// A nonzero override such as kUnmapped is kept, and 0 gives the fallback.
std::uint64_t orDefault(std::uint64_t value, std::uint64_t fallback) { return value ? value : fallback; }

// One record of two addresses, the name and the value. The count beside any pointer to it must
// therefore be 1.
std::uintptr_t attributeArray(Records& r) { return r.add({{{A, text("Hidden")}, {A, text("")}}}); }

// A single method with one attribute.
std::uintptr_t singleMethod(Records& r, const Shape& s) {
    // The attribute array is an argument of the outer add, so it is stored first and its address
    // is known when the method's bytes are laid out. By the rule the count is at offset 28 and the
    // array pointer at 32 on a 64-bit build, or 16 and 20 on a 32-bit one.
    return r.add({{{A, orDefault(s.function, function())},
                   {A, 0},
                   {A, orDefault(s.declaration, text("Go"))},
                   {W, 0x4},
                   {s.countWidth, 1},
                   {A, orDefault(s.attributes, attributeArray(r))}}});
}

// A module with one property (its accessors the marker, one attribute) and two constants.
std::uintptr_t module(Records& r, const Shape& s) {
    Put R = s.reservedWidth;
    // On a 64-bit build the 32-bit word holding 8 ends at offset 52, so the reserved addresses
    // start at 56, 64 and 72, the attribute count is at 80 and the array at 88. The marker goes
    // into both accessors, so changing it in the Shape affects getter and setter alike.
    std::uintptr_t property = r.add({{{A, 0},
                                      {A, text("Count")},
                                      {A, text("Integer")},
                                      {W, 0x21},
                                      {A, s.marker},
                                      {A, s.marker},
                                      {W, 8},
                                      {R, 0},
                                      {R, 0},
                                      {R, 0},
                                      {W, 1},
                                      {A, attributeArray(r)}}});
    // Two records, because a wrong stride shows only from the second one on.
    std::uintptr_t constants = r.add(
        {{{A, text("kA = 1")}, {R, 0}, {R, 0}, {R, 0}, {R, 0}}, {{A, text("kB = 2")}, {R, 0}, {R, 0}, {R, 0}, {R, 0}}});
    // The first twelve fields, indexes 0 to 11. After the version and name come pairs of an array
    // address and its count; the constants are fields 4 and 5 and the property fields 6 and 7.
    Records::Fields fields = {{W, 13},        {A, text("ToolsZVK")},
                              {A, 0},         {W, 0},
                              {A, constants}, {W, 2},
                              {A, property},  {W, 1},
                              {A, 0},         {W, 0},
                              {A, 0},         {W, 0}};
    // Fills indexes 12 to 23 with null addresses so that the flags become field 24. On a 64-bit
    // build fields 0 to 11 take 96 bytes with padding and these twelve another 96, which puts the
    // flags at 192.
    for (int i = 12; i <= 23; ++i) fields.push_back({A, 0});
    fields.push_back({W, 0x4});
    fields.push_back({A, 0});
    fields.push_back({A, 0});
    return r.add({fields});
}

// A class with two constants, the class flags right after their count.
std::uintptr_t classRecord(Records& r, const Shape& s) {
    // The reserved words stay at address width here whatever the Shape says, since a class case
    // varies nothing but the constant count.
    std::uintptr_t constants = r.add(
        {{{A, text("kA = 1")}, {A, 0}, {A, 0}, {A, 0}, {A, 0}}, {{A, text("kB = 2")}, {A, 0}, {A, 0}, {A, 0}, {A, 0}}});
    // The constant count is field 19 and the flags field 20. Both are 32 bits wide with no padding
    // between them, at 144 and 148 on a 64-bit build, so a count of the wrong width displaces the
    // flags at once.
    return r.add({{{W, 13},        {A, text("ThingZVK")},
                   {A, 0},         {W, 16},
                   {W, 0},         {A, 0},
                   {A, 0},         {A, 0},
                   {W, 0},         {A, 0},
                   {W, 0},         {A, 0},
                   {W, 0},         {A, 0},
                   {W, 0},         {A, 0},
                   {A, 0},         {W, 0},
                   {A, constants}, {s.countWidth, 2},
                   {W, 0x4},       {A, 0},
                   {W, 0},         {A, 0},
                   {W, 0},         {A, 0},
                   {A, 0},         {A, 0},
                   {A, 0}}});
}

// Keeps the result beside the faults, since a faulty record still yields a registration and the
// tests examine both.
struct Decoding {
    Registration registration;
    std::vector<std::string> errors;
};

// The record is passed as a bare address, so a case can hand over one that is not memory at all.
Decoding decode(RegistrationKind kind, std::uintptr_t record) {
    Decoding d;
    d.registration = decodeRegistration(kind, reinterpret_cast<const void*>(record), d.errors);
    return d;
}

// An empty list gives an empty string, so comparing with "" checks for no faults and prints the
// faults themselves when the check fails.
std::string joined(const std::vector<std::string>& errors) {
    std::string out;
    for (const std::string& e : errors) out += e + "\n";
    return out;
}

// Looks for a fragment and accepts other faults beside it, because one misplaced field can upset
// several words after it.
bool mentions(const std::vector<std::string>& errors, const std::string& text) {
    return joined(errors).find(text) != std::string::npos;
}

// ---- the host's own layouts ----

TEST(HostWidthsTest, TheHostsLayoutsFollowTheRuleAndTheOlderLayoutIsAPrefix) {
    for (const layout::Record* record : layout::kAllRecords) {
        SCOPED_TRACE(record->name);
        for (std::size_t i = 0; i < record->fields.size(); ++i) {
            std::size_t width = layout::bytesOf(record->fields[i].width);
            // Natural alignment: an offset is a multiple of the field's own width.
            EXPECT_EQ(layout::offsetOf(*record, i) % width, 0u) << record->fields[i].name;
            if (i > 0) {
                // A field starts no earlier than the end of the one before, so padding is allowed
                // and overlap is not.
                EXPECT_GE(layout::offsetOf(*record, i),
                          layout::offsetOf(*record, i - 1) + layout::bytesOf(record->fields[i - 1].width));
            }
        }
        // The flag true asks for the older layout, which may drop trailing fields but never be
        // larger than the current one.
        EXPECT_LE(layout::sizeOf(*record, true), layout::sizeOf(*record, false));
        // The last field the older layout keeps must start within the older size. The index is
        // olderCount - 1, so a record needs at least one older field.
        EXPECT_LE(layout::offsetOf(*record, record->olderCount - 1), layout::sizeOf(*record, true));
    }
    // Counts, flags and sizes stay 32-bit; everything a host follows or copies is an address.
    EXPECT_EQ(layout::offsetOf(layout::kClass, 20), k64 ? 148u : 80u) << "flags right after constantCount";
    // On a 64-bit build field 6 is a 32-bit word at 48, so the next address skips from 52 to 56.
    // On a 32-bit build no field needs padding and the offset is 7 * 4 = 28.
    EXPECT_EQ(layout::offsetOf(layout::kProperty, 7), k64 ? 56u : 28u) << "reserved 7";
    EXPECT_EQ(layout::offsetOf(layout::kModule, 24), k64 ? 192u : 96u) << "module flags";
    EXPECT_EQ(layout::offsetOf(layout::kStringData, 2), k64 ? 16u : 8u);
}

TEST(HostWidthsTest, ThePluginsRecordsHaveTheSizesTheHostReads) {
    using namespace korvat;
    // Pairs a host layout with the compiler's sizeof for the matching plug-in structure, so the
    // two descriptions of a record cannot drift apart in size.
    struct Case {
        const layout::Record& record;
        std::size_t current, older;
    };
    // Attributes and string data have a single layout, so the same size is expected for both
    // forms.
    const Case cases[] = {
        {layout::kAttribute, sizeof(AttributeDefinition), sizeof(AttributeDefinition)},
        {layout::kMethod, sizeof(MethodDefinition), sizeof(MethodDefinitionOlder)},
        {layout::kProperty, sizeof(PropertyDefinition), sizeof(PropertyDefinitionOlder)},
        {layout::kConstant, sizeof(ConstantDefinition), sizeof(ConstantDefinitionOlder)},
        {layout::kEvent, sizeof(EventDefinition), sizeof(EventDefinitionOlder)},
        {layout::kStructure, sizeof(StructureDefinition), sizeof(StructureDefinitionOlder)},
        {layout::kEnum, sizeof(EnumDefinition), sizeof(EnumDefinitionOlder)},
        {layout::kClass, sizeof(ClassDefinition), sizeof(ClassDefinitionOlder)},
        {layout::kModule, sizeof(ModuleDefinition), sizeof(ModuleDefinitionOlder)},
        {layout::kStringData, sizeof(HostStringData), sizeof(HostStringData)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.name);
        EXPECT_EQ(layout::sizeOf(c.record, false), c.current);
        EXPECT_EQ(layout::sizeOf(c.record, true), c.older);
    }
    // Equal sizes could hide fields in a different order or padding in a different place, so some
    // fields next to 32-bit words are also compared by offset.
    EXPECT_EQ(layout::offsetOf(layout::kClass, 20), offsetof(ClassDefinition, flags));
    EXPECT_EQ(layout::offsetOf(layout::kModule, 24), offsetof(ModuleDefinition, flags));
    EXPECT_EQ(layout::offsetOf(layout::kProperty, 10), offsetof(PropertyDefinition, attributeCount));
    EXPECT_EQ(layout::offsetOf(layout::kMethod, 5), offsetof(MethodDefinition, attributes));
}

// ---- records laid out by the rule decode as meant ----

TEST(HostWidthsTest, RecordsLaidOutByTheRuleDecodeAsMeant) {
    // The baseline for the tests that follow: the same builders with an unchanged Shape decode
    // without a fault, so a fault there is due to the altered field and not to the builder.
    Records r;
    Shape rule;
    Decoding m = decode(RegistrationKind::Method, singleMethod(r, rule));
    EXPECT_EQ(joined(m.errors), "");
    ASSERT_EQ(m.registration.methods.size(), 1u);
    EXPECT_EQ(m.registration.methods[0].declaration, "Go");
    EXPECT_EQ(m.registration.methods[0].function, function());
    ASSERT_EQ(m.registration.methods[0].attributes.size(), 1u);
    EXPECT_EQ(m.registration.methods[0].attributes[0].name, "Hidden");

    Decoding mod = decode(RegistrationKind::Module, module(r, rule));
    EXPECT_EQ(joined(mod.errors), "");
    ASSERT_EQ(mod.registration.properties.size(), 1u);
    // The marker is kept whole in the decoded getter, not turned into 0 or into a function
    // address.
    EXPECT_EQ(mod.registration.properties[0].getter, ~std::uintptr_t{0});
    EXPECT_EQ(mod.registration.properties[0].param, 8u);
    EXPECT_EQ(mod.registration.properties[0].attributes.size(), 1u);
    // Getting the second constant right shows that the stride is right, not just the first offset.
    EXPECT_EQ(mod.registration.constants, (std::vector<std::string>{"kA = 1", "kB = 2"}));
    EXPECT_EQ(mod.registration.flags, 0x4u);

    Decoding c = decode(RegistrationKind::Class, classRecord(r, rule));
    EXPECT_EQ(joined(c.errors), "");
    EXPECT_EQ(c.registration.flags, 0x4u);
    EXPECT_EQ(c.registration.dataSize, 16);
    EXPECT_EQ(c.registration.constants, (std::vector<std::string>{"kA = 1", "kB = 2"}));
}

// ---- each part of the rule, broken, fails loudly ----

TEST(HostWidthsTest, EachPartOfTheRuleBrokenIsAFault) {
    // A case names the fault the decoder must report and also checks that the decoded data is
    // wrong, so the mistake is seen both ways.
    struct Case {
        const char* what;
        bool only64;  // the mistake changes nothing on a 32-bit build
        RegistrationKind kind;
        std::uintptr_t (*record)(Records&, const Shape&);
        Shape shape;
        const char* fault;
        std::function<void(const Registration&)> mismatch;
    };
    Shape countWidened;
    // In the method this moves the count from 28 to 32 on a 64-bit build, so the host reads 0 from
    // the padding as the count and the value 1 as the array address. On a 32-bit build it reads
    // the count 1 correctly at 16 and then its zero upper half as a null array.
    countWidened.countWidth = Put::Word64;
    Shape reservedNarrowed;
    // On a 64-bit build the property's three reserved words then lie at 52, 56 and 60 and its
    // count at 64. That is where the host reads reserved word 8, hence 0x1, and the real count
    // position at 80 holds zero.
    reservedNarrowed.reservedWidth = W;
    Shape markerAt32;
    // On a 64-bit build the upper half of the word is zero, so it is neither the marker nor an
    // address to call. On a 32-bit build the same value is the correct marker.
    markerAt32.marker = 0xFFFFFFFFu;
    const Case cases[] = {
        {"a method's attribute count widened", false, RegistrationKind::Method, singleMethod, countWidened,
         "method attributes: ", [](const Registration& r) { EXPECT_TRUE(r.methods.at(0).attributes.empty()); }},
        {"a class's constant count widened", false, RegistrationKind::Class, classRecord, countWidened,
         "class shared property: ", [](const Registration& r) { EXPECT_NE(r.flags, 0x4u); }},
        {"a property's reserved words narrowed", true, RegistrationKind::Module, module, reservedNarrowed,
         "module property 0 reserved 8: is 0x1, not zero",
         [](const Registration& r) { EXPECT_TRUE(r.properties.at(0).attributes.empty()); }},
        {"the constants' reserved words narrowed", true, RegistrationKind::Module, module, reservedNarrowed,
         "module constant 0 reserved 3: is ",
         [](const Registration& r) {
             // The narrowed records are 24 bytes apart. The host's reserved word 3 of constant 0,
             // at offset 24, is the second text pointer, and its constant 1, read at 40, finds
             // zeros.
             EXPECT_NE(r.constants, (std::vector<std::string>{"kA = 1", "kB = 2"}));
         }},
        {"the accessor marker at 32 bits", true, RegistrationKind::Module, module, markerAt32,
         "module property 0 getter: marker at 32 bits",
         [](const Registration& r) {
             EXPECT_EQ(r.properties.at(0).getter, 0u) << "not a function to call";
             EXPECT_EQ(r.properties.at(0).setter, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where an address is 32 bits wide, the narrowed word and the rule's word are the same, so
        // no fault could be expected.
        if (c.only64 && !k64) continue;
        Records r;
        Decoding d = decode(c.kind, c.record(r, c.shape));
        EXPECT_TRUE(mentions(d.errors, c.fault)) << joined(d.errors);
        // The checks use at(), so a member that was not decoded throws and fails the test instead
        // of being read out of bounds.
        c.mismatch(d.registration);
    }
}

// Each case puts one address that cannot be read where the decoder would follow a pointer. Passing
// means the fault names the place and the address, and the process is still running.
TEST(HostWidthsTest, APointerWordThatIsNotReadableMemoryIsAFaultNotACrash) {
    struct Case {
        const char* what;
        RegistrationKind kind;
        std::function<std::uintptr_t(Records&)> record;
        const char* fault;
    };
    const Case cases[] = {
        {"declaration", RegistrationKind::Method,
         [](Records& r) {
             Shape s;
             // kUnmapped is nonzero, so orDefault keeps it instead of putting in the valid string.
             s.declaration = kUnmapped;
             return singleMethod(r, s);
         },
         "method declaration: unreadable string at 0x8000"},
        {"function", RegistrationKind::Method,
         [](Records& r) {
             Shape s;
             s.function = kUnmapped;
             return singleMethod(r, s);
         },
         "method function: unreadable function address 0x8000"},
        {"attribute array", RegistrationKind::Method,
         [](Records& r) {
             Shape s;
             // The attribute count stays 1, which is why the expected fault speaks of an array for
             // 1 record.
             s.attributes = kUnmapped;
             return singleMethod(r, s);
         },
         "method attributes: unreadable array at 0x8000 for 1 records"},
        {"accessor", RegistrationKind::Module,
         [](Records& r) {
             Shape s;
             // A word that is not the marker counts as a function address and is probed like one.
             // The setter gets the same word, but the case asks only for the getter's fault.
             s.marker = kUnmapped;
             return module(r, s);
         },
         "module property 0 getter: unreadable function address 0x8000"},
        {"the record itself", RegistrationKind::Class, [](Records&) { return std::uintptr_t{kUnmapped}; },
         "class: unreadable record at 0x8000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Records r;
        Decoding d = decode(c.kind, c.record(r));
        EXPECT_TRUE(mentions(d.errors, c.fault)) << joined(d.errors);
    }
}

// ---- what the host hands out ----

using GetCString = const char* (*)(HostString);
using GetStringData = bool (*)(HostString, TextEncoding, void*);
using DisposeStringData = void (*)(void*);

// The caller states the signature and the cast cannot check it, so the type given must match the
// entry point with that name.
template <typename Function>
Function entry(const char* name) {
    return reinterpret_cast<Function>(SimHost::resolve(name));
}

TEST(HostWidthsTest, HandlesAndBytesLieAboveFourGiBOnA64BitHost) {
    if (!k64) GTEST_SKIP() << "a 32-bit host has no memory above 4 GiB";
    SimHost host;
    HostString s = host.makeString("abc", korvat::kREALTextEncodingUTF8);
    HostObject o = host.newObject("FolderItem");
    // The entry point fills this block through an untyped pointer. Word 0 is read below as the
    // address of the text, and the same block must go back to the dispose call.
    std::uintptr_t data[8] = {};
    ASSERT_TRUE(entry<GetStringData>("PluginGetStringData")(s, korvat::kREALTextEncodingUTF8, data));
    struct Case {
        const char* what;
        const void* address;
    };
    // The temporary arena block is gone once this array is initialised, so its address is compared
    // as a number below and never followed.
    const Case cases[] = {
        {"string handle", s},
        {"StringGetCString bytes", entry<GetCString>("StringGetCString")(s)},
        {"object handle", o},
        {"instance data", host.instanceData(o)},
        {"PluginGetStringData bytes", reinterpret_cast<const void*>(data[0])},
        {"a block of the arena", HighBytes(std::size_t{1}).data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GE(reinterpret_cast<std::uintptr_t>(c.address), kHighFloor);
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(data[0]), "abc");
    // The text is read before this call because disposing ends the plug-in's use of it. The string
    // data and both handles are given back before the balance is checked, as an empty report is
    // expected.
    entry<DisposeStringData>("PluginDisposeStringData")(data);
    host.release(o);
    host.release(s);
    EXPECT_EQ(host.balanceReport(), "");
}

TEST(HostWidthsTest, AHandleTruncatedTo32BitsIsAnUnknownHandle) {
    if (!k64) GTEST_SKIP() << "a 32-bit handle cannot be truncated";
    SimHost host;
    HostString s = host.makeString("abc", korvat::kREALTextEncodingUTF8);
    HostObject o = host.newObject("FolderItem");
    // Keeps the low 32 bits and widens them with zeros, so 0x123456780 becomes 0x23456780. This is
    // what a handle looks like after passing through a 32-bit variable.
    auto truncated = [](const void* handle) {
        return reinterpret_cast<void*>(
            static_cast<std::uintptr_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle))));
    };
    HostString narrowString = static_cast<HostString>(truncated(s));
    HostObject narrowObject = static_cast<HostObject>(truncated(o));
    // A handle whose low 32 bits were all zero would become null, and the cases below would then
    // test null instead of an unknown handle.
    ASSERT_NE(narrowString, nullptr) << "a truncated handle must not look like no handle";
    ASSERT_NE(narrowObject, nullptr);
    struct Case {
        const char* entryPoint;
        // The closures capture by reference and run in the loop below, while the host and the
        // narrowed handles are still alive.
        std::function<void()> call;
        const char* fault;
    };
    const Case cases[] = {
        {"StringGetCString", [&] { EXPECT_EQ(entry<GetCString>("StringGetCString")(narrowString), nullptr); },
         "StringGetCString: unknown string handle"},
        {"REALGetStringEncoding", [&] { entry<TextEncoding (*)(HostString)>("REALGetStringEncoding")(narrowString); },
         "REALGetStringEncoding: unknown string handle"},
        {"REALLockString", [&] { entry<void (*)(HostString)>("REALLockString")(narrowString); },
         "lock string: unknown string handle"},
        {"PluginGetStringData",
         [&] {
             // The call must fail, so this block needs no dispose call.
             std::uintptr_t data[8] = {};
             EXPECT_FALSE(
                 entry<GetStringData>("PluginGetStringData")(narrowString, korvat::kREALTextEncodingUTF8, data));
         },
         "PluginGetStringData: unknown string handle"},
        {"REALLockObject", [&] { entry<void (*)(HostObject)>("REALLockObject")(narrowObject); },
         "lock object: unknown object handle"},
        {"REALUnlockObject", [&] { entry<void (*)(HostObject)>("REALUnlockObject")(narrowObject); },
         "release object: unknown object handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryPoint);
        // Starts each case with an empty list, so the count of one below belongs to this call
        // alone.
        host.faults.clear();
        c.call();
        ASSERT_EQ(host.faults.size(), 1u) << joined(host.faults);
        EXPECT_NE(host.faults[0].find(c.fault), std::string::npos) << host.faults[0];
    }
    // The lock and unlock calls were given the narrowed handles. A count still at 1 shows that
    // none of them reached the real object or string.
    EXPECT_EQ(host.refsOf(s), 1) << "the real handles are untouched";
    EXPECT_EQ(host.refsOf(o), 1);
    // Drops the fault the last case was expected to leave before the real handles are released.
    host.faults.clear();
    host.release(o);
    host.release(s);
    EXPECT_EQ(host.balanceReport(), "");
}

// Plug-in functions as a host calls them, right and wrong about the host's
// Integer: a 32-bit result, or a byref store of 32 bits, on a 64-bit host.
extern "C" Integer integerMinusOne() { return -1; }
// The same result as above in a 32-bit type, so on a 64-bit host it does not fill the Integer the
// caller reads.
extern "C" std::int32_t narrowedMinusOne() { return -1; }
extern "C" Integer echoInteger(Integer value) { return value; }
extern "C" void clearInteger(Integer* variable) { *variable = 0; }
// Writes four bytes through a pointer that the caller made from a full Integer, leaving the other
// half of a 64-bit variable untouched.
extern "C" void clearNarrowed(std::int32_t* variable) { *variable = 0; }

// callFunction takes the function as a bare word, the form in which a record stores it.
std::uintptr_t functionWord(const void* function) { return reinterpret_cast<std::uintptr_t>(function); }

TEST(HostWidthsTest, IntegersAreReadAndPassedAtTheHostsFullWidth) {
    // Results: read whole, so a result of fewer bits than the host's Integer
    // shows as another number (4294967295 for -1 on a 64-bit host).
    Value right = callFunction(functionWord(reinterpret_cast<const void*>(&integerMinusOne)), {}, ValueType::Integer);
    // The correct function comes first, so a mismatch in the next call is due to the narrow result
    // type and not to the way of calling.
    EXPECT_EQ(right.integer, -1);
    Value narrowed =
        callFunction(functionWord(reinterpret_cast<const void*>(&narrowedMinusOne)), {}, ValueType::Integer);
    if (k64)
        EXPECT_NE(narrowed.integer, -1) << "an Integer result narrowed to 32 bits must not pass";
    else
        EXPECT_EQ(narrowed.integer, -1);

    // Arguments: a negative Integer arrives in every bit of its word.
    Value echoed = callFunction(functionWord(reinterpret_cast<const void*>(&echoInteger)), {word(std::int32_t{-2})},
                                ValueType::Integer);
    // Had the 32-bit -2 been widened with zeros, a 64-bit host would get back 4294967294.
    EXPECT_EQ(echoed.integer, -2);

    // Byref variables: all bits set first, so a store of less than the whole shows.
    Integer variable = -1;
    callFunction(functionWord(reinterpret_cast<const void*>(&clearInteger)), {byRef(&variable)}, ValueType::None);
    EXPECT_EQ(variable, 0);
    // Set back to all ones, since the call above cleared it. On a little-endian 64-bit host the
    // narrow store then leaves 0xFFFFFFFF00000000, which is -4294967296 and not 0; starting from 0
    // the short store would go unnoticed.
    variable = -1;
    callFunction(functionWord(reinterpret_cast<const void*>(&clearNarrowed)), {byRef(&variable)}, ValueType::None);
    if (k64)
        EXPECT_NE(variable, 0) << "a byref Integer stored at 32 bits must not pass";
    else
        EXPECT_EQ(variable, 0);
}

TEST(HostWidthsTest, TheArenaHandsOutZeroedAlignedBlocksAlsoWhenReused) {
    // Each size twice: the second block may be the first one, freed and written over.
    for (std::size_t bytes : {std::size_t{1}, std::size_t{1}, std::size_t{40}, std::size_t{40}, std::size_t{4096},
                              std::size_t{3} << 20, std::size_t{3} << 20}) {
        SCOPED_TRACE(bytes);
        // Freed at the end of each pass, which lets the next block of the same size reuse the
        // memory.
        HighBytes block(bytes);
        auto at = reinterpret_cast<std::uintptr_t>(block.data());
        EXPECT_GE(at, kHighFloor);
        EXPECT_EQ(at % 16, 0u);
        EXPECT_EQ(block.size(), bytes);
        // The number of zero bytes equals the size exactly when the whole block is zero.
        EXPECT_EQ(std::count(block.begin(), block.end(), 0), static_cast<std::ptrdiff_t>(bytes));
        // Dirties the block before it is freed, so an arena that reused it without clearing would
        // fail the zero count on the next pass.
        std::memset(block.data(), 0x5A, bytes);
    }
    // The explicit length 4 takes in the terminating zero, which the C string comparison below
    // needs.
    HighBytes text(std::string_view("abc\0", 4));
    EXPECT_STREQ(text.data(), "abc");
    // The new text has 11 bytes where the block held 4, so assign must cope with growth. The
    // result is compared by size because this text brings no terminator of its own.
    text.assign("longer text");
    EXPECT_EQ(std::string(text.data(), text.size()), "longer text");
}

}  // namespace
}  // namespace simhost
