// The plug-in entered the way a 32-bit Windows host may enter it: with the
// stack pointer 4, 8 or 12 bytes past a 16-byte boundary at the call, all
// that the calling convention promises. A function built to trust a 16-byte
// boundary and keep SSE values on the stack faults there. Each entry is called
// through an assembly trampoline at every such offset and must answer as when
// called normally: REALPluginMain of a fresh load, every form of the text
// loops this processor can run (each called by itself, whatever the choice
// would be), and a sample of members as a host program reaches them.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "definitions/records.h"
#include "runtime/host_strings.h"
#include "runtime/seven_bit.h"
#include "runtime/text_blocks.h"
#include "simhost/folder_item.h"
#include "simhost/plugin_classes.h"
#include "simhost/registrations.h"
#include "tests/support/fixture.h"

#if !defined(__i386__)
// Only a 32-bit x86 caller may enter with the stack 4-byte aligned: the 64-bit
// conventions keep it 16-byte aligned at every call and ARM's keep it 8-byte
// aligned, so there is no looser entry to test; the program runs in every
// edition all the same.
TEST(StackAlignmentTest, OnlyA32BitX86CallerMayMisalignTheStack) {
    GTEST_SKIP() << "this processor's calling convention promises every callee an aligned stack";
}
#else
#include "tests/support/misaligned_call.h"

namespace korvat {
namespace text_blocks {
void PrintTo(const ConversionForm& form, std::ostream* os) { *os << form.name; }
}  // namespace text_blocks

namespace {

using simhost::DecodedMethod;
using testing::address;
using testing::misalignedCall;

// The getter word of a property kept in the instance data (no function).
constexpr std::uintptr_t kInstanceField = korvat::kInstanceFieldMarker;

constexpr std::uint32_t kOffsets[] = {4, 8, 12};

std::string offsetName(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return "by" + std::to_string(info.param);
}

// ---- the trampoline itself ----

extern "C" std::uint32_t weightedWords(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                       std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t h) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

extern "C" std::uint64_t wideResult(std::uint32_t low, std::uint32_t high) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

TEST(MisalignedCall, PutsTheStackWhereAskedAndPassesEveryWordInOrder) {
    for (std::uint32_t offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(misalignedCall(address(&testing::korvatStackAtCall), {}, offset) % 16, offset);
        EXPECT_EQ(static_cast<std::uint32_t>(misalignedCall(
                      address(&weightedWords), {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000}, offset)),
                  87654321u);
        EXPECT_EQ(misalignedCall(address(&wideResult), {0x89ABCDEFu, 0x01234567u}, offset), 0x0123456789ABCDEFull);
    }
}

// ---- start-up ----

// What a host learns from a start-up, its record addresses left out.
struct StartUpView {
    std::vector<std::string> resolverLog;
    std::optional<std::int32_t> definitionVersion;
    std::vector<std::string> registrations;  // as JSON
    std::vector<std::string> faults;
    std::vector<std::string> lines;
    std::string balance;
};

StartUpView startUp(std::optional<std::uint32_t> offset) {
    testing::HostScenario scenario(2021.03);
    simhost::FolderItemHost folderItems(scenario.host);
    StartUpView view;
    {
        testing::LoadedPlugin plugin(scenario);
        EXPECT_TRUE(plugin.loaded()) << plugin.library.error();
        if (!plugin.loaded()) return view;
        if (offset)
            misalignedCall(address(plugin.library.entries().main),
                           {static_cast<std::uint32_t>(address(scenario.host.resolver()))}, *offset);
        else
            plugin.startUp();
        view.resolverLog = scenario.host.resolverLog;
        view.definitionVersion = scenario.host.reportedDefinitionVersion;
        for (const simhost::Registration& r : scenario.host.registrations)
            view.registrations.push_back(simhost::toJson(r).dump());
        view.faults = scenario.host.faults;
        view.lines = scenario.lines();
        view.balance = scenario.balanceReport();
    }
    return view;
}

class MisalignedStartUp : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MisalignedStartUp, RegistersExactlyWhatAnAlignedStartUpDoes) {
    StartUpView aligned = startUp(std::nullopt);
    ASSERT_FALSE(aligned.registrations.empty());
    StartUpView misaligned = startUp(GetParam());
    EXPECT_EQ(misaligned.resolverLog, aligned.resolverLog);
    EXPECT_EQ(misaligned.definitionVersion, aligned.definitionVersion);
    EXPECT_EQ(misaligned.registrations, aligned.registrations);
    EXPECT_EQ(misaligned.faults, std::vector<std::string>{});
    EXPECT_EQ(misaligned.lines, aligned.lines);
    EXPECT_EQ(misaligned.balance, "");
}

INSTANTIATE_TEST_SUITE_P(Offsets, MisalignedStartUp, ::testing::ValuesIn(kOffsets), offsetName);

// ---- the text loops ----

// Code points that send every form through each of its paths: long BMP runs
// (the packed stores), astral code points, surrogates and values beyond
// U+10FFFF among them (the shuffled blocks), a tail shorter than a block.
std::vector<std::uint32_t> mixedCodePoints() {
    std::vector<std::uint32_t> cps;
    const std::uint32_t special[] = {0x1F600, 0xD800, 0x10FFFF, 0x110000, 0xDFFF, 0x10000, 0xFFFFFFFF};
    for (int k = 0; k < 300; ++k) {
        bool plainRun = (k / 48) % 2 == 0;
        cps.push_back(!plainRun && k % 5 == 0 ? special[k % std::size(special)] : 0x20 + (k * 0x9E5) % 0xD000);
    }
    for (std::uint32_t tail : {0x41u, 0x1F601u, 0x42u}) cps.push_back(tail);
    return cps;
}

struct Conversion {
    std::int32_t written;
    std::vector<std::uint16_t> units;
};

// Every conversion form built here, then the one the plug-in picks.
std::vector<text_blocks::ConversionForm> conversionForms() {
    std::vector<text_blocks::ConversionForm> forms(std::begin(text_blocks::conversionForms),
                                                   std::end(text_blocks::conversionForms));
    forms.push_back({"chosen", &UTF32ToUTF16, &text_blocks::anyProcessor});
    return forms;
}

struct ScanForm {
    const char* name;
    bool (*scan)(const void*, std::size_t);
    bool (*runsHere)();
};
void PrintTo(const ScanForm& form, std::ostream* os) { *os << form.name; }

const ScanForm scanForms[] = {
    {"portable", &text_blocks::sevenBitPortable, &text_blocks::anyProcessor},
#if defined(KORVAT_TEXT_SSE2)
    {"sse2", &text_blocks::sevenBitSSE2, &text_blocks::haveSSE2},
#endif
    {"chosen", &isSevenBit, &text_blocks::anyProcessor},
};

// One form at one offset; a form this processor cannot run is skipped.
template <typename Form>
class MisalignedForm : public ::testing::TestWithParam<std::tuple<Form, std::uint32_t>> {
protected:
    void SetUp() override {
        if (!form().runsHere()) GTEST_SKIP() << "this processor lacks what the form needs";
    }
    const Form& form() const { return std::get<0>(this->GetParam()); }
    std::uint32_t offset() const { return std::get<1>(this->GetParam()); }
};

template <typename Form>
std::string formName(const ::testing::TestParamInfo<std::tuple<Form, std::uint32_t>>& info) {
    return std::string(std::get<0>(info.param).name) + "_by" + std::to_string(std::get<1>(info.param));
}

using MisalignedConversion = MisalignedForm<text_blocks::ConversionForm>;

TEST_P(MisalignedConversion, ConvertsAsTheOneByOneFormCalledAligned) {
    const std::vector<std::uint32_t> cps = mixedCodePoints();
    const std::int32_t count = static_cast<std::int32_t>(cps.size());
    Conversion expected{0, std::vector<std::uint16_t>(2 * cps.size() + 1, 0xAAAA)};
    expected.written = text_blocks::utf32ToUTF16Portable(cps.data(), count, expected.units.data());
    ASSERT_GT(expected.written, count);
    Conversion got{0, std::vector<std::uint16_t>(2 * cps.size() + 1, 0xAAAA)};
    got.written = static_cast<std::int32_t>(
        misalignedCall(address(form().convert),
                       {static_cast<std::uint32_t>(address(cps.data())), static_cast<std::uint32_t>(count),
                        static_cast<std::uint32_t>(address(got.units.data()))},
                       offset()));
    EXPECT_EQ(got.written, expected.written);
    EXPECT_EQ(got.units, expected.units);
}

INSTANTIATE_TEST_SUITE_P(Forms, MisalignedConversion,
                         ::testing::Combine(::testing::ValuesIn(conversionForms()), ::testing::ValuesIn(kOffsets)),
                         formName<text_blocks::ConversionForm>);

using MisalignedScan = MisalignedForm<ScanForm>;

TEST_P(MisalignedScan, FindsTheHighByteAsWhenCalledAligned) {
    std::vector<unsigned char> bytes(200, 'a');
    for (std::size_t length : {0u, 15u, 16u, 63u, 64u, 65u, 200u}) {
        for (std::size_t at = 0; at <= length; at += 7) {
            if (at < length) bytes[at] = 0x80;
            bool got =
                (misalignedCall(address(form().scan),
                                {static_cast<std::uint32_t>(address(bytes.data())), static_cast<std::uint32_t>(length)},
                                offset()) &
                 0xFF) != 0;
            EXPECT_EQ(got, form().scan(bytes.data(), length)) << length << " " << at;
            EXPECT_EQ(got, at >= length) << length << " " << at;
            if (at < length) bytes[at] = 'a';
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MisalignedScan,
                         ::testing::Combine(::testing::ValuesIn(scanForms), ::testing::ValuesIn(kOffsets)),
                         formName<ScanForm>);

// ---- members through the simulated host ----

enum class Kind { Global, Method, FolderItemExtension, Getter };
enum class Argument { Path, Item, Number, Flag };

struct MemberCase {
    Kind kind;
    const char* owner;   // the class of a method or getter
    const char* member;  // declaration, or property name for a getter
    std::vector<Argument> arguments;
};

// Members that make folder items through the host, read their paths and build
// strings, hold their arguments, raise an exception, log (Debugging is on),
// and answer with 32 or 64 bits.
const MemberCase memberCases[] = {
    {Kind::Global, "", "NewFolderItemFromAbsolutePathZVK(AbsolutePath as string) as FolderItem", {Argument::Path}},
    {Kind::FolderItemExtension, "", "UnixpathZVK as string", {}},
    {Kind::FolderItemExtension, "", "AbsolutePathZVK as string", {}},
    {Kind::FolderItemExtension, "", "AbsolutePath as string", {}},
    {Kind::FolderItemExtension, "", "PermissionsZVK(OldWay as boolean) as PermissionsZVK", {Argument::Flag}},
    {Kind::Method,
     "CopyFileZVK",
     "CopyFile(From as String, Dest as String, flags as Integer) as Integer",
     {Argument::Path, Argument::Path, Argument::Number}},
    {Kind::Method,
     "CopyFileZVK",
     "CopyFile(From as FolderItem, Dest as FolderItem, flags as Integer) as Integer",
     {Argument::Item, Argument::Item, Argument::Number}},
    {Kind::Method, "MemoryStatisticsZVK", "Constructor", {}},
    {Kind::Global, "", "OpenKorvatPreferencesPaneZVK(name as string) as integer", {Argument::Path}},
    {Kind::Global, "", "MacGlobalIdleTimeZVK as UInt64", {}},
    {Kind::Getter, "CopyFileZVK", "BytesCopied", {}},
};

class MisalignedMembers : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        scenario = std::make_unique<testing::HostScenario>(2021.03);
        folderItems = std::make_unique<simhost::FolderItemHost>(scenario->host);
        plugin = std::make_unique<testing::LoadedPlugin>(*scenario);
        ASSERT_TRUE(plugin->loaded()) << plugin->library.error();
        plugin->startUp();
        api = std::make_unique<simhost::PluginApi>(scenario->host);
        ASSERT_TRUE(api->setModuleProperty("KorvatGlobalsZVK", "Debugging", simhost::word(true)));
    }

    void TearDown() override {
        if (!scenario) return;
        for (HostObject o : held) host().release(o);
        for (HostString s : heldStrings) host().release(s);
        api.reset();
        EXPECT_EQ(scenario->balanceReport(), "") << "the host is not balanced";
        plugin.reset();
        folderItems.reset();
        scenario.reset();
    }

    simhost::SimHost& host() { return scenario->host; }

    // The function, its argument words and its result type, as a host program calls it.
    struct Call {
        std::uintptr_t function = 0;
        std::vector<HostWord> words;
        simhost::ValueType result = simhost::ValueType::None;
    };

    std::optional<Call> prepare(const MemberCase& c) {
        Call call;
        const DecodedMethod* method = nullptr;
        std::string declaration = c.member;
        switch (c.kind) {
            case Kind::Global: method = api->globalMethod(declaration); break;
            case Kind::Method:
                method = api->classMethod(c.owner, declaration);
                call.words.push_back(simhost::word(instanceOf(c.owner)));
                break;
            case Kind::FolderItemExtension:
                method = api->extensionMethod("FolderItem", declaration);
                call.words.push_back(simhost::word(item));
                break;
            case Kind::Getter: {
                const simhost::DecodedProperty* p = api->classProperty(c.owner, c.member);
                if (!p || !p->getter || p->getter == kInstanceField) return std::nullopt;
                call.function = p->getter;
                call.words = {simhost::word(instanceOf(c.owner)), static_cast<HostWord>(p->param)};
                call.result = simhost::valueTypeOf(p->type);
                return call;
            }
        }
        if (!method || !method->function) return std::nullopt;
        std::optional<simhost::Signature> signature = simhost::parseDeclaration(declaration);
        if (!signature) return std::nullopt;
        call.function = method->function;
        call.result = signature->result;
        for (Argument a : c.arguments) call.words.push_back(argument(a));
        return call;
    }

    // A result as text, the references it brought given back.
    std::string describe(simhost::ValueType type, std::uint64_t bits) {
        auto handle = static_cast<HostWord>(bits);
        switch (type) {
            case simhost::ValueType::None: return "none";
            case simhost::ValueType::Integer: return "i:" + std::to_string(static_cast<std::int32_t>(bits));
            case simhost::ValueType::Int64:
            case simhost::ValueType::UInt64: return "i64:" + std::to_string(bits);
            case simhost::ValueType::Boolean: return (bits & 0xFF) ? "true" : "false";
            case simhost::ValueType::Double: return "double";  // not in the sample: x87 results
            case simhost::ValueType::String: {
                if (!handle) return "s:null";
                HostString s = reinterpret_cast<HostString>(handle);
                std::string text = "s:" + host().textOf(s);
                host().release(s);
                return text;
            }
            case simhost::ValueType::Object: {
                if (!handle) return "o:null";
                HostObject o = reinterpret_cast<HostObject>(handle);
                simhost::SimObject* object = host().find(o, "a member's result");
                std::string text = "o:" + (object ? object->className : std::string("?"));
                if (std::optional<std::string> path = folderItems->pathOf(o)) text += " " + *path;
                host().release(o);
                return text;
            }
        }
        return "?";
    }

    std::uint64_t alignedBits(const Call& call) {
        simhost::Value v = simhost::callFunction(call.function, call.words, call.result);
        switch (call.result) {
            case simhost::ValueType::String:
            case simhost::ValueType::Object: return v.handle;
            default: return static_cast<std::uint64_t>(v.integer);
        }
    }

    HostWord argument(Argument a) {
        switch (a) {
            case Argument::Path: {
                HostString s = host().makeString("/tmp/korvat stack/\xC3\xA4rger.txt", 0x08000100u);
                heldStrings.push_back(s);
                return simhost::word(s);
            }
            case Argument::Item: return simhost::word(item);
            case Argument::Number: return simhost::word(2);
            case Argument::Flag: return simhost::word(true);
        }
        return 0;
    }

    // An instance as the host allocates it, before any "Constructor".
    HostObject instanceOf(const std::string& className) {
        HostObject o = host().newObject(className);
        EXPECT_NE(o, nullptr) << className;
        if (o) held.push_back(o);
        return o;
    }

    std::vector<std::string> raisedClasses() {
        std::vector<std::string> names;
        for (const simhost::RaisedException& e : host().raised) names.push_back(e.className);
        return names;
    }

    std::unique_ptr<testing::HostScenario> scenario;
    std::unique_ptr<simhost::FolderItemHost> folderItems;
    std::unique_ptr<testing::LoadedPlugin> plugin;
    std::unique_ptr<simhost::PluginApi> api;
    HostObject item = nullptr;
    std::vector<HostObject> held;
    std::vector<HostString> heldStrings;
};

TEST_P(MisalignedMembers, AnswerAsWhenCalledAligned) {
    item = folderItems->makeItem("/tmp/korvat stack/folder");
    held.push_back(item);
    for (const MemberCase& c : memberCases) {
        SCOPED_TRACE(c.member);
        std::optional<Call> call = prepare(c);
        ASSERT_TRUE(call) << "not registered";
        scenario->log.clear();
        host().clearRaised();
        std::string expected = describe(call->result, alignedBits(*call));
        std::vector<std::string> expectedLines = scenario->lines();
        std::vector<std::string> expectedRaised = raisedClasses();
        scenario->log.clear();
        host().clearRaised();
        std::vector<std::uint32_t> words(call->words.begin(), call->words.end());
        std::string got = describe(call->result, misalignedCall(call->function, words, GetParam()));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(scenario->lines(), expectedLines);
        EXPECT_EQ(raisedClasses(), expectedRaised);
        EXPECT_EQ(host().faults, std::vector<std::string>{});
        host().clearRaised();
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, MisalignedMembers, ::testing::ValuesIn(kOffsets), offsetName);

}  // namespace
}  // namespace korvat
#endif
