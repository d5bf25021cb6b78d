// Instance data of the part's classes, as the host keeps it at each class's
// registered dataOffset. The catalogue's field properties and dataSize words
// and the member functions all read their offsets from these records, so the
// two can never disagree. On the product build every field is one 32-bit word
// at the offset the API documents; on a 64-bit build the handle words widen
// naturally and the fields after them move along.
#pragma once

#include <cstddef>
#include <cstdint>

#include "definitions/records.h"
#include "host/handles.h"

namespace korvat {

struct CopyFileData {
    std::int32_t state;       // no property; cleared by both CopyFile methods
    std::int32_t yieldTicks;  // "YieldTicks"
    std::int32_t reserved;    // no property; cleared by the constructor
};

struct CGSessionData {
    std::int32_t userID;     // "UserID"
    std::int32_t onConsole;  // "OnConsole", a Boolean in a 32-bit slot
    HostString userName;     // "UserName", released by the destructor
    std::int32_t loginDone;  // "LoginDone", a Boolean in a 32-bit slot
    std::int32_t consoleSet; // "ConsoleSet"
};

struct PermissionsData {
    HostObject held;  // no property; released by the destructor
    std::int32_t userID;
    std::int32_t groupID;
    std::int32_t access;
    std::int32_t mode;
};

struct FolderChangedNotificationData {
    std::int32_t handle;     // "Handle"
    std::int32_t lastError;  // "Lasterror"
};

struct MemoryStatisticsData {
    std::int32_t bytesTotal;
    std::int32_t chunksUsed;
    std::int32_t bytesUsed;
    std::int32_t chunksFree;
    std::int32_t bytesFree;
};

// An instance's data: the host placed it at the offset it wrote into the class record.
template <typename Data>
inline Data& instanceData(const ClassDefinition& classRecord, HostObject instance) {
    return *reinterpret_cast<Data*>(reinterpret_cast<char*>(instance) + classRecord.dataOffset);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
#define KORVAT_FIELD(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)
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
#undef KORVAT_FIELD
#endif

}  // namespace korvat
