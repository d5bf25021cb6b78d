// Instance data of the part's classes, as the host keeps it at each class's
// registered dataOffset. The catalogue's field properties and dataSize words
// and the member functions all read their offsets from these records, so the
// two can never disagree. Integer properties are host Integers and handles
// address words (both 8 bytes in a 64-bit build); words without a property
// and Booleans in a 32-bit slot stay 4 bytes; natural alignment. In a 32-bit
// build every field is one 32-bit word at the offset the API documents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "definitions/records.h"
#include "host/handles.h"

namespace korvat {

struct CopyFileData {
    SignedWord32 state;      // no property; cleared by both CopyFile methods
    HostInteger yieldTicks;  // "YieldTicks"
    SignedWord32 reserved;   // no property; cleared by the constructor
};

struct CGSessionData {
    HostInteger userID;      // "UserID"
    SignedWord32 onConsole;  // "OnConsole", a Boolean in a 32-bit slot
    HostString userName;     // "UserName", released by the destructor
    SignedWord32 loginDone;  // "LoginDone", a Boolean in a 32-bit slot
    HostInteger consoleSet;  // "ConsoleSet"
};

struct PermissionsData {
    HostObject held;  // no property; released by the destructor
    HostInteger userID;
    HostInteger groupID;
    HostInteger access;
    HostInteger mode;
};

struct FolderChangedNotificationData {
    HostInteger handle;     // "Handle"
    HostInteger lastError;  // "Lasterror"
};

struct MemoryStatisticsData {
    HostInteger bytesTotal;
    HostInteger chunksUsed;
    HostInteger bytesUsed;
    HostInteger chunksFree;
    HostInteger bytesFree;
};

// An instance's data: the host placed it at the offset it wrote into the class record.
template <typename Data>
inline Data& instanceData(const ClassDefinition& classRecord, HostObject instance) {
    return *reinterpret_cast<Data*>(reinterpret_cast<char*>(instance) + classRecord.dataOffset);
}

#define KORVAT_FIELD(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)
#if !KORVAT_WIDTH_64
static_assert(sizeof(CopyFileData) == 12);
KORVAT_FIELD(CopyFileData, yieldTicks, 4);
KORVAT_FIELD(CopyFileData, reserved, 8);
static_assert(sizeof(CGSessionData) == 20);
KORVAT_FIELD(CGSessionData, onConsole, 4);
KORVAT_FIELD(CGSessionData, userName, 8);
KORVAT_FIELD(CGSessionData, loginDone, 12);
KORVAT_FIELD(CGSessionData, consoleSet, 16);
static_assert(sizeof(PermissionsData) == 20);
KORVAT_FIELD(PermissionsData, userID, 4);
KORVAT_FIELD(PermissionsData, groupID, 8);
KORVAT_FIELD(PermissionsData, access, 12);
KORVAT_FIELD(PermissionsData, mode, 16);
static_assert(sizeof(FolderChangedNotificationData) == 8);
KORVAT_FIELD(FolderChangedNotificationData, lastError, 4);
static_assert(sizeof(MemoryStatisticsData) == 20);
KORVAT_FIELD(MemoryStatisticsData, bytesFree, 16);
#else
static_assert(sizeof(CopyFileData) == 24);
KORVAT_FIELD(CopyFileData, yieldTicks, 8);
KORVAT_FIELD(CopyFileData, reserved, 16);
static_assert(sizeof(CGSessionData) == 40);
KORVAT_FIELD(CGSessionData, onConsole, 8);
KORVAT_FIELD(CGSessionData, userName, 16);
KORVAT_FIELD(CGSessionData, loginDone, 24);
KORVAT_FIELD(CGSessionData, consoleSet, 32);
static_assert(sizeof(PermissionsData) == 40);
KORVAT_FIELD(PermissionsData, userID, 8);
KORVAT_FIELD(PermissionsData, groupID, 16);
KORVAT_FIELD(PermissionsData, access, 24);
KORVAT_FIELD(PermissionsData, mode, 32);
static_assert(sizeof(FolderChangedNotificationData) == 16);
KORVAT_FIELD(FolderChangedNotificationData, lastError, 8);
static_assert(sizeof(MemoryStatisticsData) == 40);
KORVAT_FIELD(MemoryStatisticsData, chunksUsed, 8);
KORVAT_FIELD(MemoryStatisticsData, bytesFree, 32);
#endif
#undef KORVAT_FIELD
// No 8-byte value in any of them (see definitions/records.h): the same
// layout on every edition of a width, whatever it aligns 8-byte values to.
static_assert(alignof(CopyFileData) == alignof(AddressWord) && alignof(CGSessionData) == alignof(AddressWord) &&
              alignof(PermissionsData) == alignof(AddressWord) &&
              alignof(FolderChangedNotificationData) == alignof(AddressWord) &&
              alignof(MemoryStatisticsData) == alignof(AddressWord));

}  // namespace korvat
