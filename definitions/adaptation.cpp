#include "definitions/adaptation.h"

#include <cstddef>
#include <type_traits>

#include "host/startup.h"
#include "host/versions.h"
#include "platform/platform.h"
#include "runtime/log.h"

namespace korvat {
namespace {

// The two markings a host may not see as they are.
using memberFlags::kInternalMarking;
using memberFlags::kNewerMarking;
using memberFlags::kNewerMarkingMask;
using memberFlags::kReplacement;

// Field-wise copies of the leading words, made from the older layouts' field
// lists (definitions/records.h): the older record is a prefix of the current
// one, and assigning field by field keeps the padding of a 64-bit build zero.
template <typename T>
requires(!std::is_array_v<T>) void copyField(T& to, const T& from) { to = from; }
template <typename T, std::size_t N, std::size_t M>
void copyField(T (&to)[N], const T (&from)[M]) {
    static_assert(N <= M, "an older array is the current one's leading words");
    for (std::size_t i = 0; i < N; ++i) to[i] = from[i];
}

// One field of the older layout: where the current record has it, copied.
#define KORVAT_COPY_FIELD(type, name, extent)                                                    \
    static_assert(offsetof(OlderRecord, name) == offsetof(CurrentRecord, name), "older " #name); \
    copyField(to.name, from.name);
#define KORVAT_COPY_LEADING(Record, FIELDS)                   \
    void copyLeading(Record##Older& to, const Record& from) { \
        using OlderRecord = Record##Older;                    \
        using CurrentRecord = Record;                         \
        FIELDS(KORVAT_COPY_FIELD)                             \
    }
KORVAT_COPY_LEADING(PropertyDefinition, KORVAT_PROPERTY_OLDER_FIELDS)
KORVAT_COPY_LEADING(MethodDefinition, KORVAT_METHOD_OLDER_FIELDS)
KORVAT_COPY_LEADING(ConstantDefinition, KORVAT_CONSTANT_OLDER_FIELDS)
KORVAT_COPY_LEADING(EventDefinition, KORVAT_EVENT_OLDER_FIELDS)
KORVAT_COPY_LEADING(StructureDefinition, KORVAT_STRUCTURE_OLDER_FIELDS)
KORVAT_COPY_LEADING(EnumDefinition, KORVAT_ENUM_OLDER_FIELDS)
KORVAT_COPY_LEADING(ClassDefinition, KORVAT_CLASS_OLDER_FIELDS)
KORVAT_COPY_LEADING(ModuleDefinition, KORVAT_MODULE_OLDER_FIELDS)
#undef KORVAT_COPY_LEADING
#undef KORVAT_COPY_FIELD

// The shared body of the Fix… family. The pair-mismatch line is a table error,
// written whatever the switch says and without the log's prefix.
template <typename Older, typename Current>
Older* fixArray(const char* functionName, const Current* array, std::int32_t count) {
    if (count == 0 && !array) return nullptr;
    if (count == 0 || !array) {
        debugLog("Error: %s called with wrong parameters: %p %d", functionName, static_cast<const void*>(array), count);
        return nullptr;
    }
    // A negative count gives a negative size, which the allocator refuses.
    auto* copy = static_cast<Older*>(
        platform::allocateBlock(static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(Older))));
    if (!copy) return nullptr;
    for (std::int32_t i = 0; i < count; ++i) copyLeading(copy[i], array[i]);
    return copy;
}

}  // namespace

std::uint32_t adaptMemberFlags(std::uint32_t flags) {
    if (hostVersion < versions::k2020_02 && (flags & kNewerMarkingMask) == kNewerMarking)
        flags = (flags & ~kNewerMarking) | kReplacement;
    if (flags & kInternalMarking) {
        flags &= ~kInternalMarking;
        if (hostVersion >= versions::k2010_029) flags |= kReplacement;
    }
    return flags;
}

void adaptClassFlags(ClassDefinition* definition) {
    definition->flags = adaptMemberFlags(definition->flags);
    adaptFlags(definition->methods, definition->methodCount);
    adaptFlags(definition->sharedMethods, definition->sharedMethodCount);
    adaptFlags(definition->properties, definition->propertyCount);
    adaptFlags(definition->sharedProperties, definition->sharedPropertyCount);
}

PropertyDefinitionOlder* FixProperties(const PropertyDefinition* properties, std::int32_t count) {
    return fixArray<PropertyDefinitionOlder>("FixProperties", properties, count);
}

MethodDefinitionOlder* FixMethods(const MethodDefinition* methods, std::int32_t count) {
    return fixArray<MethodDefinitionOlder>("FixMethods", methods, count);
}

ConstantDefinitionOlder* FixConstants(const ConstantDefinition* constants, std::int32_t count) {
    return fixArray<ConstantDefinitionOlder>("FixConstants", constants, count);
}

EventDefinitionOlder* FixEvents(EventDefinition* events, std::int32_t count) {
    EventDefinitionOlder* copy = fixArray<EventDefinitionOlder>("FixEvents", events, count);
    // Each static event record leads to the copy the host knows.
    if (copy)
        for (std::int32_t i = 0; i < count; ++i) events[i].hostSlot = &copy[i];
    return copy;
}

StructureDefinitionOlder* FixStructures(const StructureDefinition* structures, std::int32_t count) {
    return fixArray<StructureDefinitionOlder>("FixStructures", structures, count);
}

EnumDefinitionOlder* FixEnums(const EnumDefinition* enums, std::int32_t count) {
    return fixArray<EnumDefinitionOlder>("FixEnums", enums, count);
}

// The converted arrays are typed as current-layout arrays in the older record
// (see records.h); the host reads them at the older stride.
template <typename Current, typename Older>
static Current* asCurrent(Older* older) {
    return reinterpret_cast<Current*>(older);
}

ClassDefinitionOlder* downConvertClass(ClassDefinition* definition) {
    auto* copy = static_cast<ClassDefinitionOlder*>(platform::allocateBlock(sizeof(ClassDefinitionOlder)));
    if (!copy) return nullptr;
    copyLeading(*copy, *definition);
    copy->version = definitionVersion;
    // The lists in older-layout copies, converted in this order, so that any
    // messages come out in it.
    copy->properties = asCurrent<PropertyDefinition>(FixProperties(definition->properties, definition->propertyCount));
    copy->methods = asCurrent<MethodDefinition>(FixMethods(definition->methods, definition->methodCount));
    copy->events = asCurrent<EventDefinition>(FixEvents(definition->events, definition->eventCount));
    // The older layout carries no class attributes.
    copy->attributes = nullptr;
    copy->attributeCount = 0;
    copy->constants = asCurrent<ConstantDefinition>(FixConstants(definition->constants, definition->constantCount));
    copy->sharedMethods =
        asCurrent<MethodDefinition>(FixMethods(definition->sharedMethods, definition->sharedMethodCount));
    copy->sharedProperties =
        asCurrent<PropertyDefinition>(FixProperties(definition->sharedProperties, definition->sharedPropertyCount));
    return copy;
}

ModuleDefinitionOlder* downConvertModule(ModuleDefinition* definition) {
    auto* copy = static_cast<ModuleDefinitionOlder*>(platform::allocateBlock(sizeof(ModuleDefinitionOlder)));
    if (!copy) return nullptr;
    copyLeading(*copy, *definition);
    copy->version = definitionVersion;
    copy->methods = asCurrent<MethodDefinition>(FixMethods(definition->methods, definition->methodCount));
    copy->constants = asCurrent<ConstantDefinition>(FixConstants(definition->constants, definition->constantCount));
    copy->properties = asCurrent<PropertyDefinition>(FixProperties(definition->properties, definition->propertyCount));
    copy->structures =
        asCurrent<StructureDefinition>(FixStructures(definition->structures, definition->structureCount));
    copy->enums = asCurrent<EnumDefinition>(FixEnums(definition->enums, definition->enumCount));
    return copy;
}

}  // namespace korvat
