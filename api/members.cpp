#include "api/members.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "api/catalogue.h"
#include "api/instance_data.h"
#include "host/binding.h"
#include "platform/platform.h"
#include "runtime/exception_bridge.h"
#include "runtime/log.h"
#include "runtime/rb_data.h"

namespace korvat {
namespace {

HostInteger copyFile(HostObject instance) {
    instanceData<CopyFileData>(copyFileClass, instance).state = 0;
    return -1;
}

}  // namespace

extern "C" {

HostInteger returnMinusOne() { return -1; }
std::int64_t returnMinusOne64() { return -1; }
HostWord returnZero() { return 0; }
std::uint64_t returnZero64() { return 0; }
HostBoolean returnFalse() { return 0; }
void emptyMethod() {}

void constructCopyFile(HostObject instance) {
    CopyFileData& data = instanceData<CopyFileData>(copyFileClass, instance);
    data.yieldTicks = 30;
    data.reserved = 0;
}

// No file is touched and no "Progress" event is raised; From and Dest stay
// referenced for the length of the call.
HostInteger copyFileFromPaths(HostObject instance, HostString from, HostString dest, HostInteger) {
    rbArgument fromHolder(from);
    rbArgument destHolder(dest);
    return copyFile(instance);
}

HostInteger copyFileFromFolderItems(HostObject instance, HostObject from, HostObject dest, HostInteger) {
    rbArgument fromHolder(from);
    rbArgument destHolder(dest);
    return copyFile(instance);
}

void destroyPermissions(HostObject instance) {
    HostObject& held = instanceData<PermissionsData>(permissionsClass, instance).held;
    if (held) {
        host::REALUnlockObject(held);
        held = nullptr;
    }
}

void destroyCGSession(HostObject instance) {
    HostString& userName = instanceData<CGSessionData>(cgSessionClass, instance).userName;
    if (userName) {
        host::REALUnlockString(userName);
        userName = nullptr;
    }
}

HostInteger mountServerVolume(HostString, HostString, HostString, HostString, HostObject* disk, HostInteger) {
    // A byref object variable gives back what it held before it takes nil.
    if (disk && *disk) {
        host::REALUnlockObject(*disk);
        *disk = nullptr;
    }
    return -1;
}

HostInteger unmountVolume(HostObject, HostBoolean, HostInteger* dissenter) {
    if (dissenter) *dissenter = 0;
    return -1;
}

void failFolderNotification(HostObject instance) {
    instanceData<FolderChangedNotificationData>(folderChangedNotificationClass, instance).lastError = -1;
}

HostObject failFolderNotificationDirectory(HostObject instance) {
    failFolderNotification(instance);
    return nullptr;
}

namespace {

// Changes of the sources' outcomes already written, per source.
std::atomic<std::uint32_t> loggedChanges[platform::kMaxInputSources];

// While Debugging is on: one line per source whose outcome changed since a
// line was last written for it ("ZVK Debug: idle time: compositor: answered").
void logInputSources() {
    platform::InputSourceState states[platform::kMaxInputSources];
    const int count = platform::inputSourceStates(states);
    for (int i = 0; i < count; ++i) {
        const platform::InputSourceState& state = states[i];
        // (Each change written once, whichever thread sees it first.)
        if (loggedChanges[i].exchange(state.changes, std::memory_order_relaxed) == state.changes) continue;
        const bool atStep = state.step[0] && std::strcmp(state.outcome, "failed") == 0;
        debugLog("%sidle time: %s: %s%s%s%s%s", debugPrefix, state.source, state.outcome, atStep ? " at " : "",
                 atStep ? state.step : "", state.cause[0] ? ": " : "", state.cause);
    }
}

}  // namespace

double globalIdleTime() {
    // Without an input time the idle time is 0.0 seconds.
    std::uint32_t lastInput = 0;
    const bool known = platform::lastInputTick(&lastInput);
    if (debugEnabled()) logInputSources();
    if (!known) return 0.0;
    // The clock is read after the input time, so an input arriving between the
    // two readings can never lie after "now" and wrap the difference to the top
    // of the clock (49.7 days for a mouse that just moved).
    const std::uint32_t now = platform::tickCount();
    // Unsigned subtraction is right across the wrap of the tick counter.
    const std::uint32_t elapsed = now - lastInput;
    return static_cast<double>(elapsed) / 1000.0;
}

void constructMemoryStatistics(HostObject) {
    // The text names the system the plug-in runs on: "Windows missing",
    // "Linux missing". System names are short: nothing is cut, so the count
    // snprintf returns tells nothing here.
    char message[64];
    (void)std::snprintf(message, sizeof message, "%s missing", platform::systemName());
    raiseHostException("PlatformNotSupportedException", message);
}

}  // extern "C"

}  // namespace korvat
