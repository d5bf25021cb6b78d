// The member functions of the API that are not folder item services: the
// inert answers of members this system cannot serve, the members that keep
// their class's instance data consistent, and the two that act (the idle time
// and the refusing constructor of MemoryStatisticsZVK).
//
// The host calls every one of them with one argument slot per parameter (an
// address word): instance methods, constructors and destructors get the
// instance first, then the declared parameters. Whatever the catalogue
// declares "as Integer" is a HostInteger here. Functions whose arguments are ignored declare none; the caller
// cleans the stack, so any argument list may be passed.
#pragma once

#include <cstdint>

#include "host/handles.h"

namespace korvat {

extern "C" {

// Inert answers.
HostInteger returnMinusOne();
std::int64_t returnMinusOne64();
// The zero word: 0 for an Integer, the empty string for a String, nil for an
// object; pointer-wide so that it reads as a null handle on every build.
HostWord returnZero();
std::uint64_t returnZero64();
HostBoolean returnFalse();
void emptyMethod();

// "CopyFileZVK".
void constructCopyFile(HostObject instance);
HostInteger copyFileFromPaths(HostObject instance, HostString from, HostString dest, HostInteger flags);
HostInteger copyFileFromFolderItems(HostObject instance, HostObject from, HostObject dest, HostInteger flags);

// Destructors that give back the reference their instance may hold.
void destroyPermissions(HostObject instance);
void destroyCGSession(HostObject instance);

// Global methods with byref parameters (the address of the caller's variable).
HostInteger mountServerVolume(HostString url, HostString mountDir, HostString user, HostString password,
                              HostObject* disk, HostInteger flags);
HostInteger unmountVolume(HostObject volume, HostBoolean force, HostInteger* dissenter);

// "FolderChangedNotificationZVK": every method fails through "Lasterror".
void failFolderNotification(HostObject instance);
HostObject failFolderNotificationDirectory(HostObject instance);

// Seconds since the user's last input, millisecond resolution.
double globalIdleTime();

// The "Constructor" method of "MemoryStatisticsZVK": refuses every instance.
void constructMemoryStatistics(HostObject instance);

}  // extern "C"

}  // namespace korvat
