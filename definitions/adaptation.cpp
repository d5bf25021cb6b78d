#include "definitions/adaptation.h"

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

// Field-wise copies of the leading words: the older record is a prefix of the
// current one, and assigning field by field keeps the padding of a 64-bit
// build zero.
void copyLeading(PropertyDefinitionOlder& to, const PropertyDefinition& from) {
    to.group = from.group;
    to.name = from.name;
    to.type = from.type;
    to.flags = from.flags;
    to.getter = from.getter;
    to.setter = from.setter;
    to.param = from.param;
    for (int i = 0; i < 3; ++i) to.reserved[i] = from.reserved[i];
}

void copyLeading(MethodDefinitionOlder& to, const MethodDefinition& from) {
    to.function = from.function;
    to.setterFunction = from.setterFunction;
    to.declaration = from.declaration;
    to.flags = from.flags;
}

void copyLeading(ConstantDefinitionOlder& to, const ConstantDefinition& from) {
    to.declaration = from.declaration;
    to.reserved[0] = from.reserved[0];
    to.reserved[1] = from.reserved[1];
}

void copyLeading(EventDefinitionOlder& to, const EventDefinition& from) {
    to.declaration = from.declaration;
    to.hostSlot = from.hostSlot;
}

void copyLeading(StructureDefinitionOlder& to, const StructureDefinition& from) {
    for (int i = 0; i < 4; ++i) to.word[i] = from.word[i];
}

void copyLeading(EnumDefinitionOlder& to, const EnumDefinition& from) {
    to.word0 = from.word0;
    to.word1 = from.word1;
    to.flags = from.flags;
    to.word3 = from.word3;
    to.word4 = from.word4;
}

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
    copy->version = definitionVersion;
    copy->name = definition->name;
    copy->superName = definition->superName;
    copy->dataSize = definition->dataSize;
    copy->dataOffset = definition->dataOffset;
    copy->constructor = definition->constructor;
    copy->destructor = definition->destructor;
    // Converted in this order, so that any messages come out in it.
    copy->properties = asCurrent<PropertyDefinition>(FixProperties(definition->properties, definition->propertyCount));
    copy->propertyCount = definition->propertyCount;
    copy->methods = asCurrent<MethodDefinition>(FixMethods(definition->methods, definition->methodCount));
    copy->methodCount = definition->methodCount;
    copy->events = asCurrent<EventDefinition>(FixEvents(definition->events, definition->eventCount));
    copy->eventCount = definition->eventCount;
    copy->eventInstances = definition->eventInstances;
    copy->eventInstanceCount = definition->eventInstanceCount;
    copy->interfaces = definition->interfaces;
    // The older layout carries no class attributes.
    copy->attributes = nullptr;
    copy->attributeCount = 0;
    copy->constants = asCurrent<ConstantDefinition>(FixConstants(definition->constants, definition->constantCount));
    copy->constantCount = definition->constantCount;
    copy->flags = definition->flags;
    copy->sharedMethods =
        asCurrent<MethodDefinition>(FixMethods(definition->sharedMethods, definition->sharedMethodCount));
    copy->sharedMethodCount = definition->sharedMethodCount;
    copy->sharedProperties =
        asCurrent<PropertyDefinition>(FixProperties(definition->sharedProperties, definition->sharedPropertyCount));
    copy->sharedPropertyCount = definition->sharedPropertyCount;
    return copy;
}

ModuleDefinitionOlder* downConvertModule(ModuleDefinition* definition) {
    auto* copy = static_cast<ModuleDefinitionOlder*>(platform::allocateBlock(sizeof(ModuleDefinitionOlder)));
    if (!copy) return nullptr;
    copy->version = definitionVersion;
    copy->name = definition->name;
    copy->methods = asCurrent<MethodDefinition>(FixMethods(definition->methods, definition->methodCount));
    copy->methodCount = definition->methodCount;
    copy->constants = asCurrent<ConstantDefinition>(FixConstants(definition->constants, definition->constantCount));
    copy->constantCount = definition->constantCount;
    copy->properties = asCurrent<PropertyDefinition>(FixProperties(definition->properties, definition->propertyCount));
    copy->propertyCount = definition->propertyCount;
    copy->structures =
        asCurrent<StructureDefinition>(FixStructures(definition->structures, definition->structureCount));
    copy->structureCount = definition->structureCount;
    copy->enums = asCurrent<EnumDefinition>(FixEnums(definition->enums, definition->enumCount));
    copy->enumCount = definition->enumCount;
    return copy;
}

}  // namespace korvat
