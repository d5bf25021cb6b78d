/*
 * Ties host references to C++ scopes: the constructors lock a handle that is not null, and
 * destruction unlocks it. Handles are set to null once unlocked, so calling clear before the
 * destructor runs gives nothing back twice.
 */
#include "runtime/rb_data.h"

#include "host/binding.h"
#include "runtime/log.h"

namespace korvat {

rbData::rbData(HostString s) {
    if (debugEnabled()) debugMessage("rbData::rbData");
    string = nullptr;
    object = nullptr;
    data = nullptr;
    size = 0;
    if (s) {
        // Locked before the pointer is fetched, so the string stays referenced while data points
        // to its bytes.
        host::REALLockString(s);
        string = s;
        HostInteger length = 0;
        data = host::StringGetCString(s, &length);
        // No length is taken as unknown, like a missing LenB.
        size = hostByteCount(length);
    }
    // These show what the host gave, before the fix below.
    if (debugEnabled()) {
        // The cast selects the pointer overload; a plain const char* would be logged as
        // NUL-terminated text.
        debugMessage("data", static_cast<const void*>(data));
        debugMessage("size", size);
    }
    // Keeps the rule that null data has size 0, so a loop over size bytes never reads through
    // null.
    if (!data && size != 0) {
        size = 0;
        if (debugEnabled()) debugMessage("data is NULL, so size fixed to zero.");
    }
}

void rbData::clear() noexcept {
    if (debugEnabled())
        debugMessage("rbData::clear", static_cast<const void*>(string), static_cast<const void*>(object));
    if (string) {
        host::REALUnlockString(string);
        string = nullptr;
    }
    if (object) {
        host::REALUnlockObject(object);
        object = nullptr;
    }
    size = 0;
    data = nullptr;
}

rbArgument::rbArgument(HostObject o) : object(o), string(nullptr) {
    if (o) host::REALLockObject(o);
}

rbArgument::rbArgument(HostString s) : object(nullptr), string(s) {
    if (s) host::REALLockString(s);
}

rbArgument::~rbArgument() {
    if (object) {
        host::REALUnlockObject(object);
        object = nullptr;
    }
    if (string) {
        host::REALUnlockString(string);
        string = nullptr;
    }
}

}  // namespace korvat
