#include "runtime/rb_text.h"

#include <cstring>

#include "host/binding.h"
#include "host/encodings.h"
#include "platform/platform.h"
#include "runtime/host_strings.h"
#include "runtime/log.h"
#include "runtime/rb_data.h"
#include "runtime/seven_bit.h"

namespace korvat {
namespace {

// Forms without text point here. The five byte forms share one constant; the
// two wide forms have their own, wide enough for a zero unit of any width.
const char emptyBytes[4] = {0, 0, 0, 0};
const char emptyWide5[4] = {0, 0, 0, 0};
const char emptyWide6[4] = {0, 0, 0, 0};

const char* emptyTextOf(int form) {
    if (form == 5) return emptyWide5;
    if (form == 6) return emptyWide6;
    return emptyBytes;
}

constexpr char kGuard[4] = {'T', 'K', 'V', 'Z'};
constexpr int kByteForms = 5;  // forms 0 to 4

std::int32_t stateFor(TextEncoding encoding) {
    switch (encoding) {
        case kREALTextEncodingMacRoman:
        case kREALTextEncodingISOLatin1:
        case kREALTextEncodingWindowsLatin1:
        case kREALTextEncodingASCII:
        case kREALTextEncodingUTF8:
        case kREALTextEncodingUnknown: return rbText::stateUnchecked;
        case kREALTextEncodingUTF16:
        case kREALTextEncodingUTF32:
        case kREALTextEncodingUTF16BE:
        case kREALTextEncodingUTF16LE:
        case kREALTextEncodingUTF32BE:
        case kREALTextEncodingUTF32LE: return rbText::stateConvert;
        default: return rbText::stateOther;
    }
}

void checkGuard(const char guard[4], const char* label) {
    if (std::memcmp(guard, kGuard, sizeof kGuard) == 0) return;
    if (debugEnabled()) {
        std::uint32_t found;
        std::memcpy(&found, guard, sizeof found);
        debugMessage(label, found);
    }
}

}  // namespace

rbText::rbText(HostString s) {
    std::memcpy(guardStart, kGuard, sizeof kGuard);
    std::memcpy(guardEnd, kGuard, sizeof kGuard);
    std::memset(formData, 0, sizeof formData);
    init();
    if (!s) {
        setEmpty();
        return;
    }

    host::REALLockString(s);
    string = s;
    encoding = host::REALGetStringEncoding(s);
    for (auto& length : formLengths) length = -1;
    state = stateFor(encoding);
    if (encoding != kREALTextEncodingUnknown) return;

    // Text of no known encoding: 7-bit text is read as it is; anything else is
    // taken as Windows Latin-1 so that the host can convert it.
    checkASCII();
    if (state == stateASCII) return;

    rbData bytes(string);
    // Only rebuild when a copy of that size could be had at all.
    void* probe = platform::allocateBlock(static_cast<std::int64_t>(bytes.size) + 4);
    if (!probe) {
        if (debugEnabled()) debugMessage("Out of Memory.");
        state = stateConvert;
        return;
    }
    platform::freeBlock(probe);

    HostString rebuilt = REALBuildUnicodeString(bytes.data, bytes.size, kREALTextEncodingWindowsLatin1);
    if (rebuilt != string) {
        if (rebuilt) host::REALLockString(rebuilt);
        host::REALUnlockString(string);
        string = rebuilt;
        // Without a string there is nothing to ask the host about.
        if (rebuilt) encoding = host::REALGetStringEncoding(rebuilt);
    }
    state = stateConvert;
    if (rebuilt) {
        host::REALUnlockString(rebuilt);
    } else if (debugEnabled()) {
        debugMessage("REALBuildUnicodeString failed");
    }
}

rbText::~rbText() {
    checkGuard(guardStart, "Check1 in rbText invalid");
    checkGuard(guardEnd, "Check2 in rbText invalid");
    if (string) {
        host::REALUnlockString(string);
        string = nullptr;
    }
    for (int form = 0; form < formCount; ++form) {
        if (formDataOwned[form] == 1) {
            host::PluginDisposeStringData(&formData[form]);
            formDataOwned[form] = 0;
        }
    }
    for (auto& buffer : formBuffers) {
        if (buffer) {
            platform::freeBlock(buffer);
            buffer = nullptr;
        }
    }
    init();
}

const char* rbText::getUTF8() {
    if (formLengths[formUTF8] < 0) fetchUTF8();
    return formTexts[formUTF8];
}

void rbText::init() {
    state = stateASCII;
    encoding = kREALTextEncodingASCII;
    string = nullptr;
    for (int form = 0; form < formCount; ++form) {
        formLengths[form] = 0;
        formTexts[form] = emptyTextOf(form);
        formBuffers[form] = nullptr;
        formDataOwned[form] = 0;
    }
}

void rbText::setEmpty() {
    encoding = kREALTextEncodingASCII;
    state = stateASCII;
    for (int form = 0; form < formCount; ++form) {
        formLengths[form] = 0;
        formTexts[form] = emptyTextOf(form);
        formBuffers[form] = nullptr;
    }
}

void rbText::checkASCII() {
    if (state != stateUnchecked) return;
    {
        rbData bytes(string);
        if (!isSevenBit(bytes.data, bytes.size)) {
            bytes.clear();
            state = stateConvert;
            return;
        }
        bytes.clear();
    }
    state = stateASCII;

    // 7-bit text is the same in every byte form: share the string's own bytes.
    HostInteger length = 0;
    const char* text = host::StringGetCString(string, &length);
    const auto count = static_cast<std::int32_t>(hostByteCount(length));
    for (int form = 0; form < kByteForms; ++form) {
        formBuffers[form] = nullptr;
        formLengths[form] = count;
        formTexts[form] = text ? text : emptyTextOf(form);
    }
}

void rbText::fetchUTF8() {
    formLengths[formUTF8] = 0;
    formTexts[formUTF8] = emptyTextOf(formUTF8);
    if (!string) return;
    checkASCII();
    if (state == stateASCII) return;

    HostStringData& record = formData[formUTF8];
    if (host::PluginGetStringData(string, kREALTextEncodingUTF8, &record)) {
        formDataOwned[formUTF8] = 1;
        // A negative length would make every later call fetch again. Empty
        // bytes need no terminator from the host, so none is trusted there:
        // the text is the accessor's own empty text.
        if (record.bytes && record.length > 0) {
            formLengths[formUTF8] = record.length;
            formTexts[formUTF8] = record.bytes;
        }
    } else if (debugEnabled()) {
        debugMessage("REALGetStringData failed.");
    }

    std::int32_t length = formLengths[formUTF8];
    if (length > 0 && formTexts[formUTF8][length] != 0) {
        if (debugEnabled()) debugMessage("String is not zero terminated. Fixed.");
        // The block's zero fill terminates the copy.
        void* copy = platform::allocateBlock(static_cast<std::int64_t>(length) + 4);
        if (copy) {
            std::memcpy(copy, formTexts[formUTF8], static_cast<std::size_t>(length));
            formBuffers[formUTF8] = copy;
            formTexts[formUTF8] = static_cast<const char*>(copy);
        } else {
            if (debugEnabled()) debugMessage("Out of memory");
            formTexts[formUTF8] = emptyTextOf(formUTF8);
            formLengths[formUTF8] = 0;
        }
    }
}

void debugMessage(const char* label, HostString string) {
    rbText text(string);
    debugLog("%s%s %p: %s", debugPrefix, label, static_cast<const void*>(string), text.getUTF8());
}

}  // namespace korvat
