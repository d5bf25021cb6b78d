// GNOME's monitor's source against a bus the test writes (the script mode of
// tests/fixtures/hostile_bus.c, a native process on a socket, so builds under
// qemu run these too): for every rule of the D-Bus protocol a message can
// break, and every way a peer can refuse, close, fail, stay silent or flood
// at each step, what each call answers, how long it takes and the reason the
// source keeps. Header fields of a later version, of any type, are read
// past; the protocol's limits on lengths and nesting hold exactly. Then what
// the source's socket is (close-on-exec), and a signal in a wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "platform/system.h"
#include "runtime/log.h"
#include "simhost/log_capture.h"
#include "tests/support/session.h"

namespace korvat {
namespace {

using testing::BusSourceState;
using testing::HostilePeer;

// The script's monitor answers 4321 ms.
constexpr std::uint64_t kIdleMs = 4321;
constexpr double kIdle = 4.321;
// Put in by the script for the serial of the call answered.
constexpr std::uint32_t kCallSerial = 0xeeeeeeee;
// The names the script gives: this connection's, the monitor's owner's.
const std::string kOwn = ":1.7";
const std::string kOwner = ":1.3";
const std::string kBus = "org.freedesktop.DBus";

std::string noReply() { return "no reply within " + std::to_string(testing::callBudgetMs()) + " ms"; }

// --- Messages, laid out by hand as the D-Bus protocol has them ---

// Bytes in one byte order, aligned from the message's first byte.
class Bytes {
public:
    explicit Bytes(bool big) : big_(big) {}
    void pad(std::size_t boundary) {
        while (out.size() % boundary) out += '\0';
    }
    void number(std::uint64_t value, int width) {
        pad(static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * (big_ ? width - 1 - i : i)));
    }
    void byte(std::uint8_t value) { out += static_cast<char>(value); }
    // A string's length, bytes and terminator (terminator: what ends it).
    void string(const std::string& text, char terminator = '\0') {
        number(text.size(), 4);
        out += text;
        out += terminator;
    }
    void signature(const std::string& text) {
        byte(static_cast<std::uint8_t>(text.size()));
        out += text;
        out += '\0';
    }
    void patch(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (big_ ? 3 - i : i)));
    }

    std::string out;

private:
    bool big_;
};

using Value = std::function<void(Bytes&)>;
Value u32(std::uint32_t v) {
    return [v](Bytes& b) { b.number(v, 4); };
}
Value u64(std::uint64_t v) {
    return [v](Bytes& b) { b.number(v, 8); };
}
Value str(const std::string& s) {
    return [s](Bytes& b) { b.string(s); };
}
Value raw(const std::string& s) {
    return [s](Bytes& b) { b.out += s; };
}
Value values(std::vector<Value> all) {
    return [all](Bytes& b) {
        for (const Value& v : all) v(b);
    };
}

// A header field: its code, its variant's signature and value.
struct Field {
    std::uint8_t code;
    std::string type;
    Value value;
};

// A message as the test forges it: every part the reader checks can be set
// wrong on its own.
struct Forged {
    bool big = false;
    char order = 0;  // a first byte of its own
    std::uint8_t type = 2;
    std::uint8_t version = 1;
    std::uint32_t serial = 77;
    std::vector<Field> fields;
    std::string signature;  // the body's, as a last field when not empty
    Value body;
    std::optional<std::uint32_t> fieldsLength;  // as announced, when not the true one
    std::optional<std::uint32_t> bodyLength;
    std::function<void(std::string&)> after;  // a change to the bytes made
};

std::string build(const Forged& forged) {
    Bytes b(forged.big);
    b.byte(static_cast<std::uint8_t>(forged.order ? forged.order : forged.big ? 'B' : 'l'));
    b.byte(forged.type);
    b.byte(0);
    b.byte(forged.version);
    b.number(0, 4);
    b.number(forged.serial, 4);
    b.number(0, 4);
    for (const Field& f : forged.fields) {
        b.pad(8);
        b.byte(f.code);
        b.signature(f.type);
        f.value(b);
    }
    if (!forged.signature.empty()) {
        b.pad(8);
        b.byte(8);
        b.signature("g");
        b.signature(forged.signature);
    }
    const std::size_t fieldsEnd = b.out.size();
    b.pad(8);
    const std::size_t bodyStart = b.out.size();
    if (forged.body) forged.body(b);
    b.patch(12, forged.fieldsLength.value_or(static_cast<std::uint32_t>(fieldsEnd - 16)));
    b.patch(4, forged.bodyLength.value_or(static_cast<std::uint32_t>(b.out.size() - bodyStart)));
    if (forged.after) forged.after(b.out);
    return b.out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// A reply to the call answered, from sender to this connection.
Forged reply(const std::string& sender, const std::string& signature, Value body) {
    Forged s;
    s.fields = {{5, "u", u32(kCallSerial)}, {6, "s", str(kOwn)}, {7, "s", str(sender)}};
    s.signature = signature;
    s.body = std::move(body);
    return s;
}
Forged idleReply(std::uint64_t milliseconds = kIdleMs) { return reply(kOwner, "t", u64(milliseconds)); }
Forged idleReplyFrom(const std::string& sender) { return reply(sender, "t", u64(kIdleMs)); }
Forged errorReply(const std::string& sender, const std::string& name) {
    Forged s = reply(sender, "s", str("the test said so"));
    s.type = 3;
    s.fields.push_back({4, "s", str(name)});
    return s;
}
// A signal of another client's, to this connection.
Forged signal(const std::string& signature = "", Value body = nullptr) {
    Forged s;
    s.type = 4;
    s.serial = 9;
    s.fields = {{1, "o", str("/org/korvat/Other")},
                {2, "s", str("org.korvat.Other")},
                {3, "s", str("Noise")},
                {6, "s", str(kOwn)},
                {7, "s", str(":1.9")}};
    s.signature = signature;
    s.body = std::move(body);
    return s;
}
// ... with a body of n bytes (an array of bytes): longer than the inbox holds from 4 KiB.
Forged signalOf(std::size_t n) {
    return signal("ay", values({u32(static_cast<std::uint32_t>(n)), raw(std::string(n, 'x'))}));
}

// The idle reply with a field of a later version (code 200) before its others.
Forged withUnknownField(const std::string& type, Value value) {
    Forged s = idleReply();
    s.fields.insert(s.fields.begin(), {200, type, std::move(value)});
    return s;
}

// --- The scripted bus ---

class ScriptedBus {
public:
    bool start(const std::string& path) {
        if (!peer_.start({"script", path})) return false;
        Forged hello = reply(kBus, "s", str(kOwn));
        // The bus's signal after Hello, as dbus-daemon sends it.
        Forged acquired = signal("s", str(kOwn));
        acquired.fields = {{1, "o", str("/org/freedesktop/DBus")},
                           {2, "s", str(kBus)},
                           {3, "s", str("NameAcquired")},
                           {6, "s", str(kOwn)},
                           {7, "s", str(kBus)}};
        return on("Hello", hex(build(hello)) + " " + hex(build(acquired))) &&
               on("GetNameOwner", hex(build(reply(kBus, "s", str(kOwner))))) &&
               on("GetIdletime", hex(build(idleReply())));
    }
    bool on(const std::string& member, const std::string& items) {
        return peer_.command("on " + member + " " + items) == "ok";
    }
    bool command(const std::string& line) { return peer_.command(line) == "ok"; }
    int calls(const std::string& member) { return peer_.calls(member); }
    int accepted() { return peer_.accepted(); }

private:
    HostilePeer peer_;
};

// What one call is expected to answer and keep.
struct Expect {
    double idle;
    std::string outcome;
    std::string step;
    std::string cause;
};
Expect answered() { return {kIdle, "answered", "", ""}; }
Expect failedAt(const std::string& step, const std::string& cause) { return {0.0, "failed", step, cause}; }
Expect waiting(const std::string& cause) { return {0.0, "waiting", "retry wait", cause}; }
Expect malformed(const std::string& rule) { return failedAt("call", "a malformed message (" + rule + ")"); }

class BusPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        testing::enterTestSession(folder.path());
        // A Wayland session whose compositor does not exist: the bus alone answers.
        setenv("WAYLAND_DISPLAY", "wayland-korvat-none", 1);
    }
    void TearDown() override { testing::leaveTestSession(); }

    bool startBus() {
        if (!bus.start(path())) return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path()).c_str(), 1);
        return true;
    }
    std::string path() const { return folder.path() + "/scripted"; }

    // A call: the answer and the bound; then the reason kept.
    static void expectCall(const Expect& e) {
        double idle = -1.0;
        const double elapsed = testing::millisecondsOf([&] { idle = globalIdleTime(); });
        if (e.idle == 0.0) {
            EXPECT_EQ(idle, 0.0);
        } else {
            EXPECT_GE(idle, e.idle);
            EXPECT_LT(idle, e.idle + 0.2);
        }
        EXPECT_LT(elapsed, testing::callBoundMs());
        const BusSourceState state = testing::busSourceState();
        EXPECT_EQ(state.outcome, e.outcome) << testing::describe(state);
        EXPECT_EQ(state.step, e.step) << testing::describe(state);
        EXPECT_EQ(state.cause, e.cause);
    }

    testing::TemporaryFolder folder;
    ScriptedBus bus;
};

// --- Each rule of a message's, in the monitor's reply or in a message before it ---

struct RuleCase {
    std::string label;
    std::string items;  // the script's answer to GetIdletime
    Expect expect;
};
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.label; }

std::string one(const Forged& forged) { return hex(build(forged)); }
// A message before the monitor's reply.
std::string before(const Forged& forged) { return hex(build(forged)) + " " + one(idleReply()); }

// The idle reply changed by f.
std::string changed(const std::function<void(Forged&)>& f) {
    Forged s = idleReply();
    f(s);
    return one(s);
}

// n containers of each kind, nested: "aaa(((y)))".
std::string nested(int arrays, int structs, const std::string& inner = "y") {
    return std::string(static_cast<std::size_t>(arrays), 'a') + std::string(static_cast<std::size_t>(structs), '(') +
           inner + std::string(static_cast<std::size_t>(structs), ')');
}
// A value of nested(arrays, structs) with the outer array empty (arrays > 0).
Value emptyArray() { return u32(0); }
// n variants, each holding the next; the last a byte.
Value variants(int n) {
    return [n](Bytes& b) {
        for (int i = 1; i < n; ++i) b.signature("v");
        b.signature("y");
        b.byte(7);
    };
}

std::vector<RuleCase> ruleCases() {
    const std::string past = "a value past the end of its header, array or body";
    const std::string badSignature = "a malformed signature";
    const std::string badString = "a string without its terminator or holding a NUL";
    const std::string notUtf8 = "a string that is not UTF-8";
    const std::string badPath = "a malformed object path";
    const std::string incomplete = "a call or signal without its path, interface or member";
    const std::string tooDeep = "containers nested too deep";
    const Expect halfRead = failedAt("call", "a message left half-read: the connection is made afresh");
    std::vector<RuleCase> cases = {
        {"WellFormed", one(idleReply()), answered()},
        {"BigEndian", changed([](Forged& s) { s.big = true; }), answered()},
        // The fixed header.
        {"ByteOrder", changed([](Forged& s) { s.order = 'x'; }), malformed("a byte order neither l nor B")},
        {"TypeZero", changed([](Forged& s) { s.type = 0; }), malformed("message type 0")},
        {"Version2", changed([](Forged& s) { s.version = 2; }), malformed("a protocol version other than 1")},
        // 2^27 bytes in all at most: the reply's header is 64 bytes (its fields padded).
        {"OneOverTheLongestMessage", changed([](Forged& s) { s.bodyLength = (1u << 27) - 63; }),
         malformed("longer than 128 MiB")},
        // The longest is passed over as it comes: here it never ends.
        {"TheLongestMessage", changed([](Forged& s) { s.bodyLength = (1u << 27) - 64; }), halfRead},
        {"FieldsOver64MiB", changed([](Forged& s) { s.fieldsLength = (1u << 26) + 1; }),
         malformed("header fields longer than 64 MiB")},
        {"FieldsOf64MiB", changed([](Forged& s) { s.fieldsLength = 1u << 26; }), halfRead},
        // A length that a sum in 32 bits would wrap to the reply's 72 bytes.
        {"LengthsThatWrap", changed([](Forged& s) {
             s.fieldsLength = 1u << 26;
             s.bodyLength = 0u - ((1u << 26) + 16) + 72;
         }),
         malformed("longer than 128 MiB")},
        {"SerialZero", changed([](Forged& s) { s.serial = 0; }), malformed("serial 0")},
        // The header fields.
        {"FieldCutShort", changed([](Forged& s) { s.fieldsLength = 44; }), malformed(past)},
        {"FieldCodeZero", changed([](Forged& s) { s.fields.push_back({0, "s", str("x")}); }),
         malformed("header field code 0")},
        {"ReplySerialAsString", changed([](Forged& s) { s.fields[0] = {5, "s", str("1")}; }),
         malformed("a header field of the wrong type")},
        {"SenderAsObjectPath", changed([](Forged& s) { s.fields[2] = {7, "o", str("/x")}; }),
         malformed("a header field of the wrong type")},
        {"PathAsString", before([] {
             Forged s = signal();
             s.fields[0] = {1, "s", str("/x")};
             return s;
         }()),
         malformed("a header field of the wrong type")},
        {"SenderTwice", changed([](Forged& s) { s.fields.push_back({7, "s", str(kOwner)}); }),
         malformed("a header field given twice")},
        {"ReplySerialZero", changed([](Forged& s) { s.fields[0] = {5, "u", u32(0)}; }), malformed("reply serial 0")},
        {"ReturnWithoutReplySerial", changed([](Forged& s) { s.fields.erase(s.fields.begin()); }),
         malformed("a reply without a reply serial")},
        {"ErrorWithoutName", changed([](Forged& s) { s.type = 3; }), malformed("an error without a name")},
        {"SignalWithoutInterface", before([] {
             Forged s = signal();
             s.fields.erase(s.fields.begin() + 1);
             return s;
         }()),
         malformed(incomplete)},
        {"CallWithoutMember", before([] {
             Forged s = signal();
             s.type = 1;
             s.fields.erase(s.fields.begin() + 2);
             return s;
         }()),
         malformed(incomplete)},
        // (The reply's DESTINATION ends at byte 36; SENDER starts at 40.)
        {"PaddingBetweenFields", changed([](Forged& s) { s.after = [](std::string& bytes) { bytes[37] = 'p'; }; }),
         malformed("padding that is not zero")},
        {"PaddingBeforeTheBody", changed([](Forged& s) {
             s.after = [](std::string& bytes) { bytes[bytes.size() - 9] = 'p'; };
         }),
         malformed("padding that is not zero")},
        // Strings and signatures.
        {"StringWithoutTerminator", changed([](Forged& s) { s.fields[2] = {7, "s", [](Bytes& b) { b.string(":1.3", 'x'); }}; }),
         malformed(badString)},
        {"StringHoldingANul", changed([](Forged& s) { s.fields[2] = {7, "s", str(std::string(":1\0.3", 5))}; }),
         malformed(badString)},
        {"StringOverlong", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xc0\x80")}; }), malformed(notUtf8)},
        {"StringSurrogate", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xed\xa0\x80")}; }),
         malformed(notUtf8)},
        {"StringPastU10FFFF", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xf4\x90\x80\x80")}; }),
         malformed(notUtf8)},
        {"StringCutMidCharacter", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xe2\x82")}; }),
         malformed(notUtf8)},
        {"StringLengthPastTheHeader", changed([](Forged& s) { s.fields[2] = {7, "s", [](Bytes& b) { b.number(4000, 4); }}; }),
         malformed(past)},
        {"NoncharacterIsText", one(withUnknownField("s", str("\xef\xbf\xbf \xf4\x8f\xbf\xbf"))), answered()},
        // Each lead byte's bounds for the byte after it, met and missed by one.
        {"TwoThreeAndFourByteCharactersAreText",
         one(withUnknownField("s", str("\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"))),
         answered()},
        {"StringOverlongOfThreeBytes", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xe0\x9f\xbf")}; }),
         malformed(notUtf8)},
        {"StringOverlongOfFourBytes", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xf0\x8f\xbf\xbf")}; }),
         malformed(notUtf8)},
        {"StringLeadPastF4", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xf5\x80\x80\x80")}; }),
         malformed(notUtf8)},
        {"StringContinuationMissing", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xc3(")}; }),
         malformed(notUtf8)},
        {"StringThirdByteNoContinuation", changed([](Forged& s) { s.fields[2] = {7, "s", str(":1.3\xe2\x82(")}; }),
         malformed(notUtf8)},
        {"PathWithEmptyElement", before([] {
             Forged s = signal();
             s.fields[0] = {1, "o", str("/org//korvat")};
             return s;
         }()),
         malformed(badPath)},
        {"PathWithTrailingSlash", before([] {
             Forged s = signal();
             s.fields[0] = {1, "o", str("/org/")};
             return s;
         }()),
         malformed(badPath)},
        {"PathWithADash", before([] {
             Forged s = signal();
             s.fields[0] = {1, "o", str("/org/kor-vat")};
             return s;
         }()),
         malformed(badPath)},
        {"PathNotFromTheRoot", before([] {
             Forged s = signal();
             s.fields[0] = {1, "o", str("org")};
             return s;
         }()),
         malformed(badPath)},
        {"RootPath", before([] {
             Forged s = signal();
             s.fields[0] = {1, "o", str("/")};
             return s;
         }()),
         answered()},
        {"SignatureUnclosed", before(signal("(y", u32(0))), malformed(badSignature)},
        {"SignatureUnknownCode", before(signal("z", u32(0))), malformed(badSignature)},
        {"SignatureReservedCode", before(signal("m", u32(0))), malformed(badSignature)},
        {"SignatureStructCode", before(signal("r", u32(0))), malformed(badSignature)},
        {"SignatureArrayOfNothing", before(signal("a", u32(0))), malformed(badSignature)},
        {"SignatureEmptyStruct", before(signal("()", u32(0))), malformed(badSignature)},
        {"SignatureDictOutsideAnArray", before(signal("{ys}", u32(0))), malformed(badSignature)},
        {"SignatureDictOfAVariantKey", before(signal("a{vs}", u32(0))), malformed(badSignature)},
        {"SignatureDictOfOneType", before(signal("a{s}", u32(0))), malformed(badSignature)},
        {"SignatureDictOfThreeTypes", before(signal("a{sss}", u32(0))), malformed(badSignature)},
        {"VariantOfTwoTypes", one(withUnknownField("yy", values({raw("\x01\x02")}))), malformed(badSignature)},
        {"VariantOfNoType", one(withUnknownField("", values({}))), malformed(badSignature)},
        // The body.
        {"BodyWithoutSignature", changed([](Forged& s) { s.signature.clear(); }), malformed("a body without a signature")},
        {"Uint64OfFourBytes", changed([](Forged& s) { s.body = u32(4321); }), malformed(past)},
        {"Uint64OfTwelveBytes", changed([](Forged& s) { s.body = values({u64(kIdleMs), u32(0)}); }),
         malformed("a body longer than its signature's values")},
        {"BooleanOfEightBytes", before(signal("b", u64(1))), malformed("a body longer than its signature's values")},
        {"BooleanTwo", before(signal("b", u32(2))), malformed("a boolean other than 0 or 1")},
        {"BooleanOne", before(signal("b", u32(1))), answered()},
        {"PaddingInTheBody", before(signal("yt", values({raw(std::string("\x01\0\0\0\0\0\0p", 8)), u64(1)}))),
         malformed("padding that is not zero")},
        {"ArrayOver64MiB", before(signal("ay", u32((1u << 26) + 1))), malformed("an array longer than 64 MiB")},
        {"ArrayElementsPastItsEnd", before(signal("au", values({u32(6), u32(1), raw(std::string("\x02\0", 2))}))), malformed(past)},
        {"ArrayPastTheBody", before(signal("ay", values({u32(100), raw("xy")}))), malformed(past)},
        // Fields of a later version: read past whatever their type.
        {"UnknownString", one(withUnknownField("s", str("later"))), answered()},
        {"UnknownBytes", one(withUnknownField("ay", values({u32(3), raw("abc")}))), answered()},
        {"UnknownStruct", one(withUnknownField("(ia(yv))", [](Bytes& b) {
             b.pad(8);
             b.number(0xfffffffbu, 4);
             b.number(0, 4);  // patched below
             const std::size_t length = b.out.size() - 4;
             b.pad(8);
             const std::size_t start = b.out.size();
             b.byte(1);
             b.signature("u");
             b.number(9, 4);
             b.pad(8);
             b.byte(2);
             b.signature("s");
             b.string("x");
             b.patch(length, static_cast<std::uint32_t>(b.out.size() - start));
         })),
         answered()},
        {"UnknownDict", one(withUnknownField("a{sv}", [](Bytes& b) {
             b.number(0, 4);  // patched below
             const std::size_t length = b.out.size() - 4;
             b.pad(8);
             const std::size_t start = b.out.size();
             b.string("a");
             b.signature("u");
             b.number(1, 4);
             b.pad(8);
             b.string("b");
             b.signature("as");
             b.number(6, 4);
             b.string("x");
             b.patch(length, static_cast<std::uint32_t>(b.out.size() - start));
         })),
         answered()},
        {"UnknownNestedVariants", one(withUnknownField("v", variants(3))), answered()},
        {"UnknownOfEveryBasicType", one(withUnknownField("(ybnqiuxtdhsog)", [](Bytes& b) {
             b.pad(8);
             b.byte(1);
             b.number(0, 4);  // b
             b.number(2, 2);
             b.number(3, 2);
             b.number(4, 4);
             b.number(5, 4);
             b.number(6, 8);
             b.number(7, 8);
             b.number(0x3ff0000000000000u, 8);
             b.number(0, 4);  // h
             b.string("s");
             b.string("/o");
             b.signature("g");
         })),
         answered()},
        {"UnknownTwice", changed([](Forged& s) {
             s.fields.push_back({201, "u", u32(1)});
             s.fields.push_back({201, "s", str("again")});
         }),
         answered()},
        {"UnknownType", [] {
             Forged other = signal();
             other.type = 9;  // of a later version: ignored
             other.fields.clear();
             return before(other);
         }(),
         answered()},
        // Nesting: 32 arrays and 32 structs in a signature, 64 containers from the message's top.
        {"ThirtyTwoArrays", one(withUnknownField(nested(32, 0), emptyArray())), answered()},
        {"ThirtyThreeArrays", one(withUnknownField(nested(33, 0), emptyArray())), malformed(badSignature)},
        {"ThirtyTwoStructs", one(withUnknownField(nested(0, 32), [](Bytes& b) {
             b.pad(8);
             b.byte(1);
         })),
         answered()},
        {"ThirtyThreeStructs", one(withUnknownField(nested(0, 33), [](Bytes& b) {
             b.pad(8);
             b.byte(1);
         })),
         malformed(badSignature)},
        // A dict entry counts as a struct.
        {"ThirtyOneStructsAndADictEntry", one(withUnknownField(nested(0, 31, "a{yy}"), [](Bytes& b) {
             b.pad(8);
             b.number(0, 4);
         })),
         answered()},
        {"ThirtyTwoStructsAndADictEntry", one(withUnknownField(nested(0, 32, "a{yy}"), [](Bytes& b) {
             b.pad(8);
             b.number(0, 4);
         })),
         malformed(badSignature)},
        // The header's array, the field's struct and variant: 61 more in a field's value.
        {"SixtyOneInAField", one(withUnknownField(nested(32, 29), emptyArray())), answered()},
        {"SixtyTwoInAField", one(withUnknownField(nested(32, 30), emptyArray())), malformed(tooDeep)},
        {"SixtyOneVariantsInAField", one(withUnknownField("v", variants(61))), answered()},
        {"SixtyTwoVariantsInAField", one(withUnknownField("v", variants(62))), malformed(tooDeep)},
        {"SixtyFourVariantsInABody", before(signal("v", variants(64))), answered()},
        {"SixtyFiveVariantsInABody", before(signal("v", variants(65))), malformed(tooDeep)},
        {"VariantsAroundThirtyTwoArrays", before(signal("v", [](Bytes& b) {
             for (int i = 1; i < 32; ++i) b.signature("v");
             b.signature(nested(32, 0));
             b.number(0, 4);
         })),
         answered()},
        {"VariantsAroundThirtyThreeContainers", before(signal("v", [](Bytes& b) {
             for (int i = 1; i < 32; ++i) b.signature("v");
             b.signature(nested(32, 1));
             b.number(0, 4);
         })),
         malformed(tooDeep)},
    };
    return cases;
}

class BusRuleTest : public BusPeerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(BusRuleTest, EachRuleOfAMessageIsKept) {
    ASSERT_TRUE(startBus());
    ASSERT_TRUE(bus.on("GetIdletime", GetParam().items));
    const std::size_t before = testing::openDescriptors();
    expectCall(GetParam().expect);
    // A stream that broke a rule is not kept.
    const bool kept = GetParam().expect.outcome == "answered";
    EXPECT_EQ(testing::openDescriptors(), before + (kept ? 1 : 0));
    EXPECT_EQ(bus.accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rules, BusRuleTest, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.label; });

// --- Each way of a peer's, at each step ---

// A script's change: a member's answer ("on"), or a command of the script's own.
struct Rule {
    std::string member;  // "" for a command
    std::string text;
};
// One call: the script changed first, then what the call answers and keeps.
struct Turn {
    std::vector<Rule> rules;
    Expect expect;
};
struct PeerCase {
    std::string label;
    std::vector<Turn> turns;
    int connections;  // accepted by the bus in all
    int idleCalls;    // GetIdletime calls it received in all
    bool held;        // the source keeps a connection after the last call
};
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.label; }

Rule on(const std::string& member, const std::string& items) { return {member, items}; }
Rule command(const std::string& text) { return {"", text}; }

std::vector<PeerCase> peerCases() {
    const std::string closed = "the bus closed the connection";
    const std::string halfRead = "a message left half-read: the connection is made afresh";
    const std::string noOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
    const std::string small = one(signal("u", u32(1)));
    const std::string large = one(signalOf(64 * 1024 - 100));  // a message of 64 KiB in all
    const std::string idle = one(idleReply());
    return {
        {"Answers", {{{}, answered()}, {{}, answered()}}, 1, 2, true},
        // The authentication, refused in the bus's own words and not tried again before the retry.
        {"Rejected",
         {{{command("auth REJECTED EXTERNAL")}, failedAt("authenticate", "REJECTED EXTERNAL")},
          {{}, waiting("after authenticate: REJECTED EXTERNAL")}},
         1,
         0,
         false},
        {"AnErrorLine",
         {{{command("auth ERROR \"unknown command\"")}, failedAt("authenticate", "ERROR \"unknown command\"")}},
         1,
         0,
         false},
        // "OK" must carry the bus's guid; a line that only starts as DATA does is no DATA.
        {"OkWithoutAGuid", {{{command("auth OK")}, failedAt("authenticate", "OK")}}, 1, 0, false},
        {"DataRunOn", {{{command("auth DATAX")}, failedAt("authenticate", "DATAX")}}, 1, 0, false},
        {"NoLineEndIn512Bytes",
         {{{command("auth-hex " + hex(std::string(512, 'x')))}, failedAt("authenticate", "no line end in 512 bytes")}},
         1,
         0,
         false},
        {"SilentAtTheAuthentication", {{{command("auth-hex ")}, failedAt("authenticate", noReply())}}, 1, 0, false},
        {"ClosedAtTheAuthentication", {{{command("auth-close")}, failedAt("authenticate", closed)}}, 1, 0, false},
        // Hello: the bus's refusal, or a reply that names no unique name of this connection's.
        {"HelloRefused",
         {{{on("Hello", one(errorReply(kBus, "org.freedesktop.DBus.Error.LimitsExceeded")))},
           failedAt("authenticate", "Hello answered org.freedesktop.DBus.Error.LimitsExceeded")}},
         1,
         1,
         false},
        {"HelloOfAnotherName",
         {{{on("Hello", one(reply(kBus, "s", str(":1.8"))))},
           failedAt("authenticate", "Hello's reply is not this connection's unique name")}},
         1,
         1,
         false},
        {"HelloOfAWellKnownName",
         {{{on("Hello",
               [] {
                   Forged s = reply(kBus, "s", str("org.korvat.Name"));
                   s.fields[1] = {6, "s", str("org.korvat.Name")};
                   return one(s);
               }())},
           failedAt("authenticate", "Hello's reply is not this connection's unique name")}},
         1,
         1,
         false},
        {"HelloOfAnotherType",
         {{{on("Hello", one(reply(kBus, "u", u32(7))))},
           failedAt("authenticate", "Hello's reply is not this connection's unique name")}},
         1,
         1,
         false},
        {"HelloFromAnotherClient",
         {{{on("Hello", one(reply(":1.9", "s", str(kOwn))))}, failedAt("authenticate", noReply())}},
         1,
         1,
         true},
        // Who owns the monitor's name: nobody (not GNOME), or an answer that is no owner.
        {"NoOwner",
         {{{on("GetNameOwner", one(errorReply(kBus, noOwner)))}, failedAt("name owner", noOwner)},
          {{}, waiting("after name owner: " + noOwner)}},
         1,
         1,
         true},
        // An answer that ends the try keeps its reason when half a message follows it.
        {"NoOwnerAndHalfAMessage",
         {{{on("GetNameOwner", one(errorReply(kBus, noOwner)) + " " + idle.substr(0, 40))},
           failedAt("name owner", noOwner)}},
         1,
         1,
         false},
        {"OwnerOfAnotherType",
         {{{on("GetNameOwner", one(reply(kBus, "u", u32(3))))},
           failedAt("name owner", "the reply is not a unique name (signature u)")}},
         1,
         1,
         true},
        {"OwnerOfAWellKnownName",
         {{{on("GetNameOwner", one(reply(kBus, "s", str("org.gnome.Shell"))))},
           failedAt("name owner", "the owner is not a unique name")}},
         1,
         1,
         true},
        // The monitor's answer.
        {"MonitorError",
         {{{on("GetIdletime", one(errorReply(kOwner, "org.korvat.Test.Failed")))},
           failedAt("call", "org.korvat.Test.Failed")}},
         1,
         1,
         true},
        // Another type than t is no answer: not asked again before the retry.
        {"Uint32",
         {{{on("GetIdletime", one(reply(kOwner, "u", u32(4321))))},
           failedAt("call", "the reply is not a 64-bit count (signature u)")},
          {{}, waiting("after call: the reply is not a 64-bit count (signature u)")}},
         1,
         1,
         true},
        {"NoValue",
         {{{on("GetIdletime", one(reply(kOwner, "", nullptr)))},
           failedAt("call", "the reply is not a 64-bit count (no value)")}},
         1,
         1,
         true},
        {"FromAnotherClient",
         {{{on("GetIdletime", one(idleReplyFrom(":1.9")))}, failedAt("call", noReply())}},
         1,
         1,
         true},
        {"ToAnotherName",
         {{{on("GetIdletime",
               [] {
                   Forged s = idleReply();
                   s.fields[1] = {6, "s", str(":1.8")};
                   return one(s);
               }())},
           failedAt("call", noReply())}},
         1,
         1,
         true},
        {"ToAnotherSerial",
         {{{on("GetIdletime",
               [] {
                   Forged s = idleReply();
                   s.fields[0] = {5, "u", u32(12345)};
                   return one(s);
               }())},
           failedAt("call", noReply())}},
         1,
         1,
         true},
        {"Silent",
         {{{on("GetIdletime", "")}, failedAt("call", noReply())}, {{}, waiting("after call: " + noReply())}},
         1,
         1,
         true},
        {"ClosedAtTheCall", {{{on("GetIdletime", "close")}, failedAt("call", closed)}}, 1, 1, false},
        {"ResetAtTheCall",
         {{{on("GetIdletime", "reset")}, failedAt("call", "the connection: ECONNRESET")}},
         1,
         1,
         false},
        {"HalfAReply",
         {{{on("GetIdletime", idle.substr(0, 40))}, failedAt("call", halfRead)},
          {{}, waiting("after call: " + halfRead)}},
         1,
         1,
         false},
        {"HalfAReplyAndClosed",
         {{{on("GetIdletime", idle.substr(0, 40) + " close")}, failedAt("call", closed)}},
         1,
         1,
         false},
        // A connection lost since the last call is made afresh in the same call.
        {"ClosedBetweenCalls",
         {{{}, answered()}, {{on("GetIdletime", "close")}, failedAt("call", closed)}},
         2,
         3,
         false},
        {"ClosedAfterEachAnswer", {{{on("GetIdletime", idle + " close")}, answered()}, {{}, answered()}}, 2, 2, true},
        // The owner gone: the bus's error, and nobody owns the name now (asked again in the call).
        {"OwnerGone",
         {{{}, answered()},
          {{on("GetIdletime", one(errorReply(kBus, "org.freedesktop.DBus.Error.ServiceUnknown"))),
            on("GetNameOwner", one(errorReply(kBus, noOwner)))},
           failedAt("name owner", noOwner)}},
         1,
         3,
         true},
        // Others' messages in a steady call: 4096 read past; one more gives the connection up,
        // and so does the fresh one made in the same call.
        {"FourThousandNinetySixOthers",
         {{{}, answered()}, {{on("GetIdletime", "4096*" + small + " " + idle)}, answered()}},
         1,
         2,
         true},
        {"MoreThanFourThousandNinetySixOthers",
         {{{}, answered()},
          {{on("GetIdletime", "4097*" + small + " " + idle)}, failedAt("call", "over 4096 other messages")}},
         2,
         3,
         false},
        // More than the inbox holds of small messages, its rest moved to its front as it is read.
        {"MoreThan4KiBOfSmallMessages", {{{on("GetIdletime", "300*" + small + " " + idle)}, answered()}}, 1, 1, true},
        // 1 MiB of others read at most, however fast they come.
        {"UnderAMiBOfOthers", {{{on("GetIdletime", "15*" + large + " " + idle)}, answered()}}, 1, 1, true},
        {"AFloodOfOthers",
         {{{on("GetIdletime", "flood:" + large)}, failedAt("call", "over 1 MiB of other traffic")},
          {{}, waiting("after call: over 1 MiB of other traffic")}},
         1,
         1,
         false},
    };
}

class BusPeerCaseTest : public BusPeerTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(BusPeerCaseTest, EachCallAnswersWithinTheBoundAndKeepsItsReason) {
    const PeerCase& c = GetParam();
    ASSERT_TRUE(startBus());
    const std::size_t before = testing::openDescriptors();
    for (std::size_t turn = 0; turn < c.turns.size(); ++turn) {
        SCOPED_TRACE("call " + std::to_string(turn + 1));
        for (const Rule& rule : c.turns[turn].rules) {
            ASSERT_TRUE(rule.member.empty() ? bus.command(rule.text) : bus.on(rule.member, rule.text)) << rule.text;
        }
        expectCall(c.turns[turn].expect);
    }
    EXPECT_EQ(bus.accepted(), c.connections);
    EXPECT_EQ(bus.calls("GetIdletime"), c.idleCalls);
    EXPECT_EQ(testing::openDescriptors(), before + (c.held ? 1 : 0)) << "the connection held or let go";
}

INSTANTIATE_TEST_SUITE_P(Peers, BusPeerCaseTest, ::testing::ValuesIn(peerCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.label; });

// While Debugging is on, the reason reaches the log as the source keeps it.
TEST_F(BusPeerTest, TheReasonIsWrittenToTheLogWhileDebugging) {
    ASSERT_TRUE(startBus());
    ASSERT_TRUE(bus.command("auth REJECTED EXTERNAL"));
    simhost::LogCapture log;
    setDebugging(1);
    (void)globalIdleTime();
    (void)globalIdleTime();
    setDebugging(0);
    std::vector<std::string> lines;
    for (const std::string& line : log.lines())
        if (line.find("GNOME's monitor") != std::string::npos) lines.push_back(line);
    const std::vector<std::string> expected = {
        "ZVK Debug: idle time: GNOME's monitor: failed at authenticate: REJECTED EXTERNAL",
        "ZVK Debug: idle time: GNOME's monitor: waiting: after authenticate: REJECTED EXTERNAL"};
    EXPECT_EQ(lines, expected);
}

// Without a variable naming the bus, and with one naming none to connect to.
TEST_F(BusPeerTest, AnAddressThatReachesNoBusSaysWhy) {
    const std::string missing = folder.path() + "/missing";
    struct Case {
        const char* address;  // null: unset (XDG_RUNTIME_DIR then names the folder, or is unset with "")
        std::string runtime;
        std::string step;
        std::string cause;
    };
    const Case cases[] = {
        {nullptr, "", "no variable", "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"},
        {nullptr, missing, "connect", missing + "/bus: ENOENT"},
        {"unix:path=/nonexistent/korvat/bus", "", "connect", "/nonexistent/korvat/bus: ENOENT"},
        {"unix:abstract=korvat-nobody-listens", "", "connect", "@korvat-nobody-listens: ECONNREFUSED"},
        // The last entry tried is told.
        {"unix:path=/nonexistent/korvat/bus;unix:abstract=korvat-nobody-listens", "", "connect",
         "@korvat-nobody-listens: ECONNREFUSED"},
        {"tcp:host=127.0.0.1,port=9;unix:tmpdir=/tmp", "", "connect", "no usable address in DBUS_SESSION_BUS_ADDRESS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : c.runtime.c_str());
        platform::system::resetInputSource();
        if (c.address) {
            setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (c.runtime.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        }
        expectCall(failedAt(c.step, c.cause));
        if (c.step != "no variable") expectCall(waiting("after " + c.step + ": " + c.cause));
    }
}

// The source's socket is close-on-exec: a program the host starts inherits no connection of it.
TEST_F(BusPeerTest, TheSocketIsCloseOnExec) {
    ASSERT_TRUE(startBus());
    const std::vector<std::string> before = testing::openSockets();
    expectCall(answered());
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        if (failed || target.rfind("socket:", 0) != 0) continue;
        if (std::find(before.begin(), before.end(), target) != before.end()) continue;
        const int fd = std::atoi(entry.path().filename().c_str());
        ++found;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    EXPECT_EQ(found, 1);
}

// A signal that interrupts a wait (a handler without SA_RESTART, every few
// milliseconds) neither ends the call early nor makes it longer: it ends at
// its budget.
std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

struct SilenceCase {
    const char* label;
    const char* command;  // the script's
    const char* member;   // silent to this call, or null
    const char* step;
};
void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.label; }
class InterruptedWaitTest : public BusPeerTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(InterruptedWaitTest, ASignalKeepsTheDeadline) {
    const SilenceCase& c = GetParam();
    ASSERT_TRUE(startBus());
    if (c.command) {
        ASSERT_TRUE(bus.command(c.command));
    }
    if (c.member) {
        ASSERT_TRUE(bus.on(c.member, ""));
    }
    struct sigaction counting {};
    counting.sa_handler = countInterruption;
    sigemptyset(&counting.sa_mask);
    counting.sa_flags = 0;  // no SA_RESTART: each wait is cut short
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &counting, &old), 0);
    interruptions = 0;
    std::atomic<bool> done{false};
    const pthread_t caller = pthread_self();
    std::thread sender([&] {
        while (!done.load()) {
            pthread_kill(caller, SIGUSR1);
            testing::pause(3);
        }
    });
    double idle = -1.0;
    const double elapsed = testing::millisecondsOf([&] { idle = globalIdleTime(); });
    done = true;
    sender.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(idle, 0.0);
    // The deadline's clock counts whole milliseconds: at most one less.
    EXPECT_GE(elapsed, testing::callBudgetMs() - 1.0);
    EXPECT_LT(elapsed, testing::callBoundMs());
    EXPECT_GT(interruptions.load(), 5) << "the waits were not interrupted";
    const BusSourceState state = testing::busSourceState();
    EXPECT_EQ(state.step, c.step) << testing::describe(state);
    EXPECT_EQ(state.cause, noReply());
}

INSTANTIATE_TEST_SUITE_P(Waits, InterruptedWaitTest,
                         ::testing::Values(SilenceCase{"AtTheAuthentication", "auth-hex ", nullptr, "authenticate"},
                                           SilenceCase{"AtTheCall", nullptr, "GetIdletime", "call"}),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace korvat
