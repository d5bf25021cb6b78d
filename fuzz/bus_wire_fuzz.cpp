// The session bus's wire format over random bytes: streams of messages cut
// anywhere (the inbox never reads past what it holds, never stores a message
// longer than itself, and every message it gives reads as it was framed),
// single messages read in place, address lists (every socket name fits and
// ends where it says), and the calls this source writes (each reads back as
// written).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_host.h"
#include "platform/bus_wire_linux.h"

using namespace korvat::platform::input::bus;

namespace {

void checkReaders(const wire::Message& m) {
    std::uint64_t number = 0;
    bool flag = false;
    const bool isT = m.signatureLength == 1 && m.signature[0] == 't';
    const bool isB = m.signatureLength == 1 && m.signature[0] == 'b';
    const bool isS = m.signatureLength == 1 && m.signature[0] == 's';
    if (wire::readUint64(m, &number)) fuzz::check(isT && m.bodyLength == 8, "a value read from another type");
    if (wire::readBoolean(m, &flag)) fuzz::check(isB && m.bodyLength == 4, "a boolean read from another type");
    if (wire::readString(m)) fuzz::check(isS, "a string read from another type");
    fuzz::check(m.serial != 0, "a message of serial 0");
    if (m.type == wire::kMethodReturn || m.type == wire::kError) fuzz::check(m.replySerial != 0, "a reply to nothing");
    fuzz::check(m.signatureLength != 0 || m.bodyLength == 0, "a body without a signature");
}

void stream(fuzz::Input& in) {
    // On the heap, so that a read past its buffer (its last member) is seen.
    auto inbox = std::make_unique<wire::Inbox>();
    const std::string bytes = in.rest();
    std::size_t at = 0;
    std::size_t chunk = 1;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        wire::Message m;
        const wire::Inbox::Next next = inbox->next(&m);
        if (next == wire::Inbox::Next::Broken) return;
        if (next == wire::Inbox::Next::Message) {
            checkReaders(m);
            continue;
        }
        if (next == wire::Inbox::Next::Dropped) continue;
        if (at >= bytes.size()) return;
        fuzz::check(inbox->room() > 0, "no room while a message is awaited");
        // Chunks of sizes taken from the bytes themselves, cut anywhere.
        chunk = 1 + static_cast<unsigned char>(bytes[at]) % 97 * (bytes[at] & 1 ? 41 : 1);
        std::size_t count = bytes.size() - at < chunk ? bytes.size() - at : chunk;
        if (count > inbox->room()) count = inbox->room();
        std::memcpy(inbox->space(), bytes.data() + at, count);
        inbox->received(count);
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
    if (wire::readMessage(bytes.get(), length, &m)) {
        fuzz::check(m.body + m.bodyLength == bytes.get() + length, "a body that is not the message's end");
        checkReaders(m);
    }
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
    fuzz::check(wire::readMessage(out.get(), length, &m), "a call written does not read back");
    fuzz::check(m.type == wire::kMethodCall && m.serial == serial && (m.flags & wire::kNoAutoStart),
                "a call read back otherwise");
    fuzz::check(wire::readString(m) == argument, "the argument read back otherwise");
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
