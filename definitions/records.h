// Definition records: what the plug-in hands the host to describe classes,
// class extensions, modules and their members.
//
// Every field is one of the host's widths (host/widths.h), in the order the
// host reads them: in a 32-bit build each is one 32-bit word; in a 64-bit
// build address words are 8 bytes, 32-bit words stay 4, with natural
// alignment. Each record has an older layout, read by hosts with definition
// version 9: the same leading fields with the trailing ones cut off, so a
// single record can be handed over as it is while arrays must be copied at the
// older stride. The older layout is a prefix of the current one at both
// widths.
//
// Records and everything they point to are static data of the library, or
// blocks handed to the host for the life of the process: none is ever freed.
//
// The records the catalogue writes (methods, properties, classes) start every
// field at zero, so that a designated initialiser names only the fields it
// sets; they stay aggregates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/versions.h"
#include "host/widths.h"

namespace korvat {

// A plug-in function address as it is stored in a record; call it only after
// casting back to its real type.
using FunctionAddress = void (*)();

template <typename Function>
inline FunctionAddress functionAddress(Function function) {
    return reinterpret_cast<FunctionAddress>(function);
}

// ---- The records' vocabulary: each constant the host and the plug-in share, named once. ----

// The getter or setter word of a property whose value the host keeps itself in
// the instance data at byte offset `param`: all ones at address width.
inline constexpr AddressWord kInstanceFieldMarker = ~AddressWord{0};
// NOLINTNEXTLINE(performance-no-int-to-ptr): the marker is the host's, never called
inline FunctionAddress instanceField() { return reinterpret_cast<FunctionAddress>(kInstanceFieldMarker); }

// The record versions (the static one, 15, and the older layout's, 9) are
// start-up values too: host/versions.h names them for every layer.
using versions::kOlderLayoutVersion;
using versions::kStaticRecordVersion;

// Member flag bits as the plug-in reads and rewrites them (what they mean is
// the host's).
namespace memberFlags {
// Stands in for the two markings below on hosts that may not see them.
inline constexpr Word32 kReplacement = 0x4;
// The newer marking: the bits of kNewerMarkingMask equal to kNewerMarking.
inline constexpr Word32 kNewerMarkingMask = 0x708;
inline constexpr Word32 kNewerMarking = 0x308;
inline constexpr Word32 kInternalMarking = 0x40000;
// The scope bits, and the scope a member without one gets in a module.
inline constexpr Word32 kScopeMask = 0xF0;
inline constexpr Word32 kScopeDefault = 0x40;
// Set on a class-extension member moved into a synthesized module.
inline constexpr Word32 kMovedIntoModule = 0x10;
// The scope of the synthesized modules' Debugging property.
inline constexpr Word32 kDebuggingScope = 0x20;
// Stored by the catalogue and passed through by every host version: a marking
// of its own, and a bit its properties carry beside their marking.
inline constexpr Word32 kKeptMarking = 0x200;
inline constexpr Word32 kPropertyBit = 0x2;
}  // namespace memberFlags

// The older layout of each record, one X(type, name, extent) a field: the
// leading fields of the current record, under the same names (an array may
// be cut shorter). The older records are declared from these lists, and
// definitions/adaptation.cpp copies them field by field from them; the
// layout asserts below check both layouts.
// One field a line (clang-format would run them together).
// clang-format off
#define KORVAT_METHOD_OLDER_FIELDS(X) \
    X(FunctionAddress, function, ) \
    X(FunctionAddress, setterFunction, ) \
    X(const char*, declaration, ) \
    X(Word32, flags, )
#define KORVAT_PROPERTY_OLDER_FIELDS(X) \
    X(const char*, group, ) \
    X(const char*, name, ) \
    X(const char*, type, ) \
    X(Word32, flags, ) \
    X(FunctionAddress, getter, ) \
    X(FunctionAddress, setter, ) \
    X(Word32, param, ) \
    X(AddressWord, reserved, [3])
#define KORVAT_CONSTANT_OLDER_FIELDS(X) \
    X(const char*, declaration, ) \
    X(AddressWord, reserved, [2])
#define KORVAT_EVENT_OLDER_FIELDS(X) \
    X(const char*, declaration, ) \
    X(void*, hostSlot, )
#define KORVAT_STRUCTURE_OLDER_FIELDS(X) \
    X(AddressWord, word, [4])
#define KORVAT_ENUM_OLDER_FIELDS(X) \
    X(AddressWord, word0, ) \
    X(AddressWord, word1, ) \
    X(Word32, flags, ) \
    X(AddressWord, word3, ) \
    X(AddressWord, word4, )
// clang-format on
// KORVAT_CLASS_OLDER_FIELDS and KORVAT_MODULE_OLDER_FIELDS are with their records.

// NOLINTBEGIN(bugprone-macro-parentheses): a declaration's parts, not an expression
#define KORVAT_FIELD(type, name, extent) type name extent;
#define KORVAT_ZEROED_FIELD(type, name, extent) type name extent = {};
// NOLINTEND(bugprone-macro-parentheses)

struct AttributeDefinition {
    const char* name;
    const char* value;
};

struct MethodDefinition {
    FunctionAddress function = {};
    FunctionAddress setterFunction = {};
    const char* declaration = {};
    Word32 flags = {};
    SignedWord32 attributeCount = {};
    AttributeDefinition* attributes = {};
};
struct MethodDefinitionOlder {
    KORVAT_METHOD_OLDER_FIELDS(KORVAT_FIELD)
};

struct PropertyDefinition {
    const char* group = {};
    const char* name = {};
    const char* type = {};
    Word32 flags = {};
    FunctionAddress getter = {};
    FunctionAddress setter = {};
    Word32 param = {};
    AddressWord reserved[3] = {};
    SignedWord32 attributeCount = {};
    AttributeDefinition* attributes = {};
};
struct PropertyDefinitionOlder {
    KORVAT_PROPERTY_OLDER_FIELDS(KORVAT_FIELD)
};

struct ConstantDefinition {
    const char* declaration;
    AddressWord reserved[4];
};
struct ConstantDefinitionOlder {
    KORVAT_CONSTANT_OLDER_FIELDS(KORVAT_FIELD)
};

struct EventDefinition {
    const char* declaration;
    // Zero in the static records; on an older host it leads to the copy the host knows.
    void* hostSlot;
    AddressWord reserved[2];
};
struct EventDefinitionOlder {
    KORVAT_EVENT_OLDER_FIELDS(KORVAT_FIELD)
};

// The plug-in copies these words without reading them.
struct StructureDefinition {
    AddressWord word[6];
};
struct StructureDefinitionOlder {
    KORVAT_STRUCTURE_OLDER_FIELDS(KORVAT_FIELD)
};

// Copied word by word; only `flags` (word 2) is read.
struct EnumDefinition {
    AddressWord word0;
    AddressWord word1;
    Word32 flags;
    AddressWord word3;
    AddressWord word4;
    AddressWord word5;
    AddressWord word6;
};
struct EnumDefinitionOlder {
    KORVAT_ENUM_OLDER_FIELDS(KORVAT_FIELD)
};

#define KORVAT_CLASS_OLDER_FIELDS(X)           \
    X(SignedWord32, version, )                 \
    X(const char*, name, )                     \
    X(const char*, superName, )                \
    X(SignedWord32, dataSize, )                \
    X(SignedWord32, dataOffset, )              \
    X(FunctionAddress, constructor, )          \
    X(FunctionAddress, destructor, )           \
    X(PropertyDefinition*, properties, )       \
    X(SignedWord32, propertyCount, )           \
    X(MethodDefinition*, methods, )            \
    X(SignedWord32, methodCount, )             \
    X(EventDefinition*, events, )              \
    X(SignedWord32, eventCount, )              \
    X(void*, eventInstances, )                 \
    X(SignedWord32, eventInstanceCount, )      \
    X(void*, interfaces, )                     \
    X(AttributeDefinition*, attributes, )      \
    X(SignedWord32, attributeCount, )          \
    X(ConstantDefinition*, constants, )        \
    X(SignedWord32, constantCount, )           \
    X(Word32, flags, )                         \
    X(PropertyDefinition*, sharedProperties, ) \
    X(SignedWord32, sharedPropertyCount, )     \
    X(MethodDefinition*, sharedMethods, )      \
    X(SignedWord32, sharedMethodCount, )

// A class, or a class extension (then only version, name, methods, methodCount
// and flags are set). In the older layout the array words point at older-stride
// copies; their types are those of the current layout for brevity.
struct ClassDefinition {
    KORVAT_CLASS_OLDER_FIELDS(KORVAT_ZEROED_FIELD)
    AddressWord reserved[4] = {};
};
struct ClassDefinitionOlder {
    KORVAT_CLASS_OLDER_FIELDS(KORVAT_ZEROED_FIELD)
};

#define KORVAT_MODULE_OLDER_FIELDS(X)     \
    X(SignedWord32, version, )            \
    X(const char*, name, )                \
    X(MethodDefinition*, methods, )       \
    X(SignedWord32, methodCount, )        \
    X(ConstantDefinition*, constants, )   \
    X(SignedWord32, constantCount, )      \
    X(PropertyDefinition*, properties, )  \
    X(SignedWord32, propertyCount, )      \
    X(StructureDefinition*, structures, ) \
    X(SignedWord32, structureCount, )     \
    X(EnumDefinition*, enums, )           \
    X(SignedWord32, enumCount, )

struct ModuleDefinition {
    KORVAT_MODULE_OLDER_FIELDS(KORVAT_FIELD)
    AddressWord reserved[12];
    Word32 flags;
    AddressWord reserved2[2];
};
struct ModuleDefinitionOlder {
    KORVAT_MODULE_OLDER_FIELDS(KORVAT_FIELD)
};
#undef KORVAT_FIELD
#undef KORVAT_ZEROED_FIELD

// The older layout is a prefix of the current one on every build.
static_assert(offsetof(MethodDefinition, flags) == offsetof(MethodDefinitionOlder, flags));
static_assert(offsetof(PropertyDefinition, reserved) == offsetof(PropertyDefinitionOlder, reserved));
static_assert(offsetof(EnumDefinition, word4) == offsetof(EnumDefinitionOlder, word4));
static_assert(offsetof(ClassDefinition, reserved) == sizeof(ClassDefinitionOlder));
static_assert(offsetof(ModuleDefinition, reserved) == sizeof(ModuleDefinitionOlder));
static_assert(offsetof(ClassDefinition, sharedMethodCount) == offsetof(ClassDefinitionOlder, sharedMethodCount));
static_assert(offsetof(ModuleDefinition, enumCount) == offsetof(ModuleDefinitionOlder, enumCount));

#if !KORVAT_WIDTH_64
// 32-bit builds: exact 32-bit word layouts, current and older.
#define KORVAT_WORD(record, field, word) static_assert(offsetof(record, field) == 4 * (word), #record "." #field)
static_assert(sizeof(AttributeDefinition) == 8);
static_assert(sizeof(MethodDefinition) == 24 && sizeof(MethodDefinitionOlder) == 16);
KORVAT_WORD(MethodDefinition, function, 0);
KORVAT_WORD(MethodDefinition, setterFunction, 1);
KORVAT_WORD(MethodDefinition, declaration, 2);
KORVAT_WORD(MethodDefinition, flags, 3);
KORVAT_WORD(MethodDefinition, attributeCount, 4);
KORVAT_WORD(MethodDefinition, attributes, 5);
static_assert(sizeof(PropertyDefinition) == 48 && sizeof(PropertyDefinitionOlder) == 40);
KORVAT_WORD(PropertyDefinition, group, 0);
KORVAT_WORD(PropertyDefinition, name, 1);
KORVAT_WORD(PropertyDefinition, type, 2);
KORVAT_WORD(PropertyDefinition, flags, 3);
KORVAT_WORD(PropertyDefinition, getter, 4);
KORVAT_WORD(PropertyDefinition, setter, 5);
KORVAT_WORD(PropertyDefinition, param, 6);
KORVAT_WORD(PropertyDefinition, reserved, 7);
KORVAT_WORD(PropertyDefinition, attributeCount, 10);
KORVAT_WORD(PropertyDefinition, attributes, 11);
static_assert(sizeof(ConstantDefinition) == 20 && sizeof(ConstantDefinitionOlder) == 12);
static_assert(sizeof(EventDefinition) == 16 && sizeof(EventDefinitionOlder) == 8);
KORVAT_WORD(EventDefinition, hostSlot, 1);
static_assert(sizeof(StructureDefinition) == 24 && sizeof(StructureDefinitionOlder) == 16);
static_assert(sizeof(EnumDefinition) == 28 && sizeof(EnumDefinitionOlder) == 20);
KORVAT_WORD(EnumDefinition, flags, 2);
static_assert(sizeof(ClassDefinition) == 116 && sizeof(ClassDefinitionOlder) == 100);
KORVAT_WORD(ClassDefinition, version, 0);
KORVAT_WORD(ClassDefinition, name, 1);
KORVAT_WORD(ClassDefinition, superName, 2);
KORVAT_WORD(ClassDefinition, dataSize, 3);
KORVAT_WORD(ClassDefinition, dataOffset, 4);
KORVAT_WORD(ClassDefinition, constructor, 5);
KORVAT_WORD(ClassDefinition, destructor, 6);
KORVAT_WORD(ClassDefinition, properties, 7);
KORVAT_WORD(ClassDefinition, propertyCount, 8);
KORVAT_WORD(ClassDefinition, methods, 9);
KORVAT_WORD(ClassDefinition, methodCount, 10);
KORVAT_WORD(ClassDefinition, events, 11);
KORVAT_WORD(ClassDefinition, eventCount, 12);
KORVAT_WORD(ClassDefinition, eventInstances, 13);
KORVAT_WORD(ClassDefinition, eventInstanceCount, 14);
KORVAT_WORD(ClassDefinition, interfaces, 15);
KORVAT_WORD(ClassDefinition, attributes, 16);
KORVAT_WORD(ClassDefinition, attributeCount, 17);
KORVAT_WORD(ClassDefinition, constants, 18);
KORVAT_WORD(ClassDefinition, constantCount, 19);
KORVAT_WORD(ClassDefinition, flags, 20);
KORVAT_WORD(ClassDefinition, sharedProperties, 21);
KORVAT_WORD(ClassDefinition, sharedPropertyCount, 22);
KORVAT_WORD(ClassDefinition, sharedMethods, 23);
KORVAT_WORD(ClassDefinition, sharedMethodCount, 24);
KORVAT_WORD(ClassDefinition, reserved, 25);
static_assert(sizeof(ModuleDefinition) == 108 && sizeof(ModuleDefinitionOlder) == 48);
KORVAT_WORD(ModuleDefinition, version, 0);
KORVAT_WORD(ModuleDefinition, name, 1);
KORVAT_WORD(ModuleDefinition, methods, 2);
KORVAT_WORD(ModuleDefinition, methodCount, 3);
KORVAT_WORD(ModuleDefinition, constants, 4);
KORVAT_WORD(ModuleDefinition, constantCount, 5);
KORVAT_WORD(ModuleDefinition, properties, 6);
KORVAT_WORD(ModuleDefinition, propertyCount, 7);
KORVAT_WORD(ModuleDefinition, structures, 8);
KORVAT_WORD(ModuleDefinition, structureCount, 9);
KORVAT_WORD(ModuleDefinition, enums, 10);
KORVAT_WORD(ModuleDefinition, enumCount, 11);
KORVAT_WORD(ModuleDefinition, reserved, 12);
KORVAT_WORD(ModuleDefinition, flags, 24);
KORVAT_WORD(ModuleDefinition, reserved2, 25);
#undef KORVAT_WORD
#else
// 64-bit builds: address words of 8 bytes, 32-bit words of 4, natural alignment.
#define KORVAT_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)
static_assert(sizeof(AttributeDefinition) == 16);
static_assert(sizeof(MethodDefinition) == 40 && sizeof(MethodDefinitionOlder) == 32);
KORVAT_AT(MethodDefinition, setterFunction, 8);
KORVAT_AT(MethodDefinition, declaration, 16);
KORVAT_AT(MethodDefinition, flags, 24);
KORVAT_AT(MethodDefinition, attributeCount, 28);
KORVAT_AT(MethodDefinition, attributes, 32);
static_assert(sizeof(PropertyDefinition) == 96 && sizeof(PropertyDefinitionOlder) == 80);
KORVAT_AT(PropertyDefinition, type, 16);
KORVAT_AT(PropertyDefinition, flags, 24);
KORVAT_AT(PropertyDefinition, getter, 32);
KORVAT_AT(PropertyDefinition, setter, 40);
KORVAT_AT(PropertyDefinition, param, 48);
KORVAT_AT(PropertyDefinition, reserved, 56);
KORVAT_AT(PropertyDefinition, attributeCount, 80);
KORVAT_AT(PropertyDefinition, attributes, 88);
static_assert(sizeof(ConstantDefinition) == 40 && sizeof(ConstantDefinitionOlder) == 24);
static_assert(sizeof(EventDefinition) == 32 && sizeof(EventDefinitionOlder) == 16);
KORVAT_AT(EventDefinition, hostSlot, 8);
static_assert(sizeof(StructureDefinition) == 48 && sizeof(StructureDefinitionOlder) == 32);
static_assert(sizeof(EnumDefinition) == 56 && sizeof(EnumDefinitionOlder) == 40);
KORVAT_AT(EnumDefinition, flags, 16);
KORVAT_AT(EnumDefinition, word3, 24);
static_assert(sizeof(ClassDefinition) == 216 && sizeof(ClassDefinitionOlder) == 184);
KORVAT_AT(ClassDefinition, name, 8);
KORVAT_AT(ClassDefinition, superName, 16);
KORVAT_AT(ClassDefinition, dataSize, 24);
KORVAT_AT(ClassDefinition, dataOffset, 28);
KORVAT_AT(ClassDefinition, constructor, 32);
KORVAT_AT(ClassDefinition, destructor, 40);
KORVAT_AT(ClassDefinition, properties, 48);
KORVAT_AT(ClassDefinition, propertyCount, 56);
KORVAT_AT(ClassDefinition, methods, 64);
KORVAT_AT(ClassDefinition, methodCount, 72);
KORVAT_AT(ClassDefinition, events, 80);
KORVAT_AT(ClassDefinition, eventCount, 88);
KORVAT_AT(ClassDefinition, eventInstances, 96);
KORVAT_AT(ClassDefinition, eventInstanceCount, 104);
KORVAT_AT(ClassDefinition, interfaces, 112);
KORVAT_AT(ClassDefinition, attributes, 120);
KORVAT_AT(ClassDefinition, attributeCount, 128);
KORVAT_AT(ClassDefinition, constants, 136);
KORVAT_AT(ClassDefinition, constantCount, 144);
KORVAT_AT(ClassDefinition, flags, 148);
KORVAT_AT(ClassDefinition, sharedProperties, 152);
KORVAT_AT(ClassDefinition, sharedPropertyCount, 160);
KORVAT_AT(ClassDefinition, sharedMethods, 168);
KORVAT_AT(ClassDefinition, sharedMethodCount, 176);
KORVAT_AT(ClassDefinition, reserved, 184);
static_assert(sizeof(ModuleDefinition) == 216 && sizeof(ModuleDefinitionOlder) == 96);
KORVAT_AT(ModuleDefinition, name, 8);
KORVAT_AT(ModuleDefinition, methods, 16);
KORVAT_AT(ModuleDefinition, methodCount, 24);
KORVAT_AT(ModuleDefinition, constants, 32);
KORVAT_AT(ModuleDefinition, constantCount, 40);
KORVAT_AT(ModuleDefinition, properties, 48);
KORVAT_AT(ModuleDefinition, propertyCount, 56);
KORVAT_AT(ModuleDefinition, structures, 64);
KORVAT_AT(ModuleDefinition, structureCount, 72);
KORVAT_AT(ModuleDefinition, enums, 80);
KORVAT_AT(ModuleDefinition, enumCount, 88);
KORVAT_AT(ModuleDefinition, reserved, 96);
KORVAT_AT(ModuleDefinition, flags, 192);
KORVAT_AT(ModuleDefinition, reserved2, 200);
#undef KORVAT_AT
#endif

// Natural alignment in every build. The editions of one width disagree only
// about an 8-byte value inside a record: 8-aligned on armhf and 32-bit MinGW,
// 4-aligned on i386 Linux (System V), 8 on every 64-bit one. The records hold
// no such value, so each is aligned as its address word and the layouts above
// hold for every edition of the width; a Double or Int64 field would split them.
namespace layout {
struct EightByteAfterWord {
    Word32 word;
    std::uint64_t value;
};
#if KORVAT_WIDTH_64 || defined(_WIN32) || defined(__arm__)
static_assert(offsetof(EightByteAfterWord, value) == 8, "8-byte values are 8-aligned in records here");
#elif defined(__i386__)
static_assert(offsetof(EightByteAfterWord, value) == 4, "i386 System V aligns 8-byte values in records to 4");
#else
#error "state how this processor aligns an 8-byte value in a record"
#endif
}  // namespace layout
#define KORVAT_ALIGNED(record)                                                                               \
    static_assert(alignof(record) == alignof(AddressWord) && alignof(record##Older) == alignof(AddressWord), \
                  #record " is aligned as an address word")
static_assert(alignof(AttributeDefinition) == alignof(AddressWord));
KORVAT_ALIGNED(MethodDefinition);
KORVAT_ALIGNED(PropertyDefinition);
KORVAT_ALIGNED(ConstantDefinition);
KORVAT_ALIGNED(EventDefinition);
KORVAT_ALIGNED(StructureDefinition);
KORVAT_ALIGNED(EnumDefinition);
KORVAT_ALIGNED(ClassDefinition);
KORVAT_ALIGNED(ModuleDefinition);
#undef KORVAT_ALIGNED

}  // namespace korvat
