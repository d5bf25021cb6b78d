// The session bus's wire format over random bytes: streams of messages cut
// anywhere (the inbox never reads past what it holds, never stores a message
// longer than its buffer and passes one over to its end, accounts for every
// byte fed, every message it gives reads as it was framed, its names and
// strings within it, and a stream it gives up names the rule broken), single
// messages read in place (accepted exactly when no rule is named), address
// lists (every socket name fits and ends where it says), and the calls this
// source writes (each reads back as written).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_host.h"
#include "platform/bus_wire_linux.h"

using namespace korvat::platform::input::bus;

namespace {

// A text read from the message lies within [begin, end), NUL after it and none in it.
void checkText(const wire::Text& text, const std::uint8_t* begin, const std::uint8_t* end, const char* what) {
    if (text.length == 0) return;
    const auto* at = reinterpret_cast<const std::uint8_t*>(text.bytes);
    fuzz::check(at >= begin && at + text.length < end, what);
    fuzz::check(at[text.length] == 0 && std::memchr(at, 0, text.length) == nullptr, what);
}

// begin and end: the message's bytes.
void checkReaders(const wire::Message& m, const std::uint8_t* begin, const std::uint8_t* end) {
    std::uint64_t number = 0;
    bool flag = false;
    wire::Text text;
    const bool isT = m.signature.is("t");
    const bool isB = m.signature.is("b");
    const bool isS = m.signature.is("s");
    if (wire::readUint64(m, &number)) fuzz::check(isT && m.bodyLength == 8, "a value read from another type");
    if (wire::readBoolean(m, &flag)) fuzz::check(isB && m.bodyLength == 4, "a boolean read from another type");
    if (wire::readString(m, &text)) {
        fuzz::check(isS, "a string read from another type");
        checkText(text, m.body, m.body + m.bodyLength, "a string outside the body");
    }
    checkText(m.sender, begin, m.body, "a sender outside the header");
    checkText(m.destination, begin, m.body, "a destination outside the header");
    checkText(m.errorName, begin, m.body, "an error name outside the header");
    checkText(m.signature, begin, m.body, "a signature outside the header");
    fuzz::check(m.body >= begin && m.body + m.bodyLength == end, "a body that is not the message's end");
    fuzz::check(m.serial != 0, "a message of serial 0");
    if (m.type == wire::kMethodReturn || m.type == wire::kError) fuzz::check(m.replySerial != 0, "a reply to nothing");
    fuzz::check(m.signature.length != 0 || m.bodyLength == 0, "a body without a signature");
}

void stream(fuzz::Input& in) {
    // On the heap, so that a read past its buffer (its last member) is seen.
    auto inbox = std::make_unique<wire::Inbox>();
    korvat::platform::input::StreamBuffer& buffer = inbox->bytes();
    const std::string bytes = in.rest();
    std::size_t at = 0;
    std::size_t chunk = 1;
    // Every byte fed is framed in a message, dropped with one, passed over or still held.
    std::uint64_t framed = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        wire::Message m;
        // A message given is the one at the front.
        const std::uint8_t* front = buffer.data();
        const std::size_t heldBefore = buffer.size();
        const std::uint64_t passedBefore = buffer.passed();
        const wire::Inbox::Next next = inbox->next(&m);
        framed += heldBefore - buffer.size() - (buffer.passed() - passedBefore);
        if (next == wire::Inbox::Next::Broken) {
            fuzz::check(inbox->fault() != wire::Fault::None, "a stream given up for no rule");
            return;
        }
        if (next == wire::Inbox::Next::Message) {
            checkReaders(m, front, buffer.data());
            continue;
        }
        if (next == wire::Inbox::Next::Dropped) continue;
        fuzz::check(framed + buffer.passed() + buffer.size() == at, "bytes lost or made up");
        if (at >= bytes.size()) return;
        // Chunks of sizes taken from the bytes themselves, cut anywhere.
        chunk = 1 + static_cast<unsigned char>(bytes[at]) % 97 * (bytes[at] & 1 ? 41 : 1);
        std::uint8_t* into = buffer.space();
        fuzz::check(buffer.room() > 0, "no room while a message is awaited");
        std::size_t count = bytes.size() - at < chunk ? bytes.size() - at : chunk;
        if (count > buffer.room()) count = buffer.room();
        std::memcpy(into, bytes.data() + at, count);
        buffer.received(count);
        at += count;
    }
}

void single(fuzz::Input& in) {
    const std::string rest = in.rest();
    if (rest.size() < wire::kFixedHeader) return;
    const std::uint32_t length = wire::messageLength(reinterpret_cast<const std::uint8_t*>(rest.data()));
    if (length == 0 || length > rest.size()) return;
    // A copy of exactly the message's length: a read past it is seen.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[length]);
    std::memcpy(bytes.get(), rest.data(), length);
    wire::Message m;
    wire::Fault fault = wire::Fault::None;
    const bool read = wire::readMessage(bytes.get(), length, &m, &fault);
    fuzz::check(read == (fault == wire::Fault::None), "a message refused for no rule, or read despite one");
    if (read) checkReaders(m, bytes.get(), bytes.get() + length);
}

void addresses(fuzz::Input& in) {
    const std::string text = in.rest();
    const char* cursor = text.c_str();
    const char* end = cursor + std::strlen(cursor);
    wire::SocketName name;
    std::size_t entries = 1;
    for (const char* c = cursor; c < end; ++c) entries += *c == ';';
    std::size_t found = 0;
    while (wire::nextSocket(&cursor, &name)) {
        fuzz::check(++found <= entries, "more sockets than entries");
        fuzz::check(cursor <= end, "past the list's end");
        fuzz::check(name.length > 0 && name.length < sizeof name.bytes, "a socket name that does not fit");
        fuzz::check(name.bytes[name.length] == '\0', "a name not ended");
        fuzz::check(std::memchr(name.bytes, 0, name.length) == nullptr, "a name holding a NUL");
    }
    fuzz::check(cursor == end, "the list not read to its end");
}

void calls(fuzz::Input& in) {
    std::string parts[5];
    for (std::string& part : parts) {
        part = in.take(in.byte() % 80);
        part.erase(std::find(part.begin(), part.end(), '\0'), part.end());
    }
    const bool argument = in.byte() & 1;
    const std::uint32_t serial = in.word() | 1;
    const std::size_t capacity = in.byte() * 4;
    const wire::Call call{parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str(),
                          argument ? parts[4].c_str() : nullptr};
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity ? capacity : 1]);
    const std::size_t length = wire::writeCall(call, serial, out.get(), capacity);
    if (length == 0) return;
    fuzz::check(length <= capacity && wire::messageLength(out.get()) == length, "a call framed wrong");
    wire::Message m;
    wire::Fault fault = wire::Fault::None;
    // Parts that are no path or no UTF-8 are written as given, and read back as what they are.
    if (!wire::readMessage(out.get(), length, &m, &fault)) {
        fuzz::check(fault == wire::Fault::Path || fault == wire::Fault::Utf8, "a call written does not read back");
        return;
    }
    fuzz::check(m.type == wire::kMethodCall && m.serial == serial && (m.flags & wire::kNoAutoStart),
                "a call read back otherwise");
    wire::Text text;
    fuzz::check(wire::readString(m, &text) == argument, "the argument read back otherwise");
    if (argument) fuzz::check(text.is(parts[4].c_str()), "the argument read back otherwise");
    fuzz::check(m.destination.is(parts[0].c_str()) && m.sender.length == 0, "the names read back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    switch (in.byte() % 4) {
        case 0: stream(in); break;
        case 1: single(in); break;
        case 2: addresses(in); break;
        default: calls(in); break;
    }
    return 0;
}
