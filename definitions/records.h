// Definition records: what the plug-in hands the host to describe classes,
// class extensions, modules and their members.
//
// On the product build every field is one 32-bit word, in the order the host
// reads them. Each record has an older layout, read by hosts with definition
// version 9: the same leading words with the trailing ones cut off, so a single
// record can be handed over as it is while arrays must be copied at the older
// stride. On a 64-bit build pointer words widen naturally and the older layout
// stays a prefix of the current one.
//
// Records and everything they point to are static data of the library, or
// blocks handed to the host for the life of the process: none is ever freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvat {

// A plug-in function address as it is stored in a record; call it only after
// casting back to its real type.
using FunctionAddress = void (*)();

template <typename Function>
inline FunctionAddress functionAddress(Function function) {
    return reinterpret_cast<FunctionAddress>(function);
}

// The accessor word of a property whose value the host keeps in the instance
// data at byte offset `param`.
inline FunctionAddress instanceField() { return reinterpret_cast<FunctionAddress>(~std::uintptr_t{0}); }

struct AttributeDefinition {
    const char* name;
    const char* value;
};

struct MethodDefinition {
    FunctionAddress function;
    FunctionAddress setterFunction;
    const char* declaration;
    std::uint32_t flags;
    std::int32_t attributeCount;
    AttributeDefinition* attributes;
};
struct MethodDefinitionOlder {
    FunctionAddress function;
    FunctionAddress setterFunction;
    const char* declaration;
    std::uint32_t flags;
};

struct PropertyDefinition {
    const char* group;
    const char* name;
    const char* type;
    std::uint32_t flags;
    FunctionAddress getter;
    FunctionAddress setter;
    std::uint32_t param;
    std::uintptr_t reserved[3];
    std::int32_t attributeCount;
    AttributeDefinition* attributes;
};
struct PropertyDefinitionOlder {
    const char* group;
    const char* name;
    const char* type;
    std::uint32_t flags;
    FunctionAddress getter;
    FunctionAddress setter;
    std::uint32_t param;
    std::uintptr_t reserved[3];
};

struct ConstantDefinition {
    const char* declaration;
    std::uintptr_t reserved[4];
};
struct ConstantDefinitionOlder {
    const char* declaration;
    std::uintptr_t reserved[2];
};

struct EventDefinition {
    const char* declaration;
    // Zero in the static records; on an older host it leads to the copy the host knows.
    void* hostSlot;
    std::uintptr_t reserved[2];
};
struct EventDefinitionOlder {
    const char* declaration;
    void* hostSlot;
};

// The plug-in copies these words without reading them.
struct StructureDefinition {
    std::uintptr_t word[6];
};
struct StructureDefinitionOlder {
    std::uintptr_t word[4];
};

// Copied word by word; only `flags` (word 2) is read.
struct EnumDefinition {
    std::uintptr_t word0;
    std::uintptr_t word1;
    std::uint32_t flags;
    std::uintptr_t word3;
    std::uintptr_t word4;
    std::uintptr_t word5;
    std::uintptr_t word6;
};
struct EnumDefinitionOlder {
    std::uintptr_t word0;
    std::uintptr_t word1;
    std::uint32_t flags;
    std::uintptr_t word3;
    std::uintptr_t word4;
};

#define KORVAT_CLASS_DEFINITION_OLDER_FIELDS \
    std::int32_t version;                    \
    const char* name;                        \
    const char* superName;                   \
    std::int32_t dataSize;                   \
    std::int32_t dataOffset;                 \
    FunctionAddress constructor;             \
    FunctionAddress destructor;              \
    PropertyDefinition* properties;          \
    std::int32_t propertyCount;              \
    MethodDefinition* methods;               \
    std::int32_t methodCount;                \
    EventDefinition* events;                 \
    std::int32_t eventCount;                 \
    void* eventInstances;                    \
    std::int32_t eventInstanceCount;         \
    void* interfaces;                        \
    AttributeDefinition* attributes;         \
    std::int32_t attributeCount;             \
    ConstantDefinition* constants;           \
    std::int32_t constantCount;              \
    std::uint32_t flags;                     \
    PropertyDefinition* sharedProperties;    \
    std::int32_t sharedPropertyCount;        \
    MethodDefinition* sharedMethods;         \
    std::int32_t sharedMethodCount;

// A class, or a class extension (then only version, name, methods, methodCount
// and flags are set). In the older layout the array words point at older-stride
// copies; their types are those of the current layout for brevity.
struct ClassDefinition {
    KORVAT_CLASS_DEFINITION_OLDER_FIELDS
    std::uintptr_t reserved[4];
};
struct ClassDefinitionOlder {
    KORVAT_CLASS_DEFINITION_OLDER_FIELDS
};
#undef KORVAT_CLASS_DEFINITION_OLDER_FIELDS

#define KORVAT_MODULE_DEFINITION_OLDER_FIELDS \
    std::int32_t version;                     \
    const char* name;                         \
    MethodDefinition* methods;                \
    std::int32_t methodCount;                 \
    ConstantDefinition* constants;            \
    std::int32_t constantCount;               \
    PropertyDefinition* properties;           \
    std::int32_t propertyCount;               \
    StructureDefinition* structures;          \
    std::int32_t structureCount;              \
    EnumDefinition* enums;                    \
    std::int32_t enumCount;

struct ModuleDefinition {
    KORVAT_MODULE_DEFINITION_OLDER_FIELDS
    std::uintptr_t reserved[12];
    std::uint32_t flags;
    std::uintptr_t reserved2[2];
};
struct ModuleDefinitionOlder {
    KORVAT_MODULE_DEFINITION_OLDER_FIELDS
};
#undef KORVAT_MODULE_DEFINITION_OLDER_FIELDS

// The older layout is a prefix of the current one on every build.
static_assert(offsetof(MethodDefinition, flags) == offsetof(MethodDefinitionOlder, flags));
static_assert(offsetof(PropertyDefinition, reserved) == offsetof(PropertyDefinitionOlder, reserved));
static_assert(offsetof(EnumDefinition, word4) == offsetof(EnumDefinitionOlder, word4));
static_assert(offsetof(ClassDefinition, reserved) == sizeof(ClassDefinitionOlder));
static_assert(offsetof(ModuleDefinition, reserved) == sizeof(ModuleDefinitionOlder));
static_assert(offsetof(ClassDefinition, sharedMethodCount) == offsetof(ClassDefinitionOlder, sharedMethodCount));
static_assert(offsetof(ModuleDefinition, enumCount) == offsetof(ModuleDefinitionOlder, enumCount));

#if UINTPTR_MAX == 0xFFFFFFFFu
// The product build: exact 32-bit word layouts, current and older.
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
#endif

}  // namespace korvat
