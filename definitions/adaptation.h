// Adapting definition records to the running host: member flags, and the
// older layout that hosts with definition version 9 read. All blocks come from
// the zero-filled block allocator. Array copies that reach the host stay with
// it; the record copies, and every copy of a registration that could not be
// made whole, are given back (definitions/registration.cpp).
#pragma once

#include <cstdint>

#include "definitions/records.h"

namespace korvat {

// The definition functions below take a record, never null: the
// registration routines check what they are handed once, before these.
std::uint32_t adaptMemberFlags(std::uint32_t flags);
void adaptClassFlags(ClassDefinition* definition);

// adaptMemberFlags on the flags of every record of a list; a null list or a
// count below 1 is left alone.
template <typename Record>
void adaptFlags(Record* records, std::int32_t count) {
    if (!records || count <= 0) return;
    for (std::int32_t i = 0; i < count; ++i) records[i].flags = adaptMemberFlags(records[i].flags);
}

// Older-layout copies of member arrays, or null (see the logged message for a
// pointer and count that disagree).
PropertyDefinitionOlder* FixProperties(const PropertyDefinition* properties, std::int32_t count);
MethodDefinitionOlder* FixMethods(const MethodDefinition* methods, std::int32_t count);
ConstantDefinitionOlder* FixConstants(const ConstantDefinition* constants, std::int32_t count);
// Also stores in each source record's hostSlot the address of its copy.
EventDefinitionOlder* FixEvents(EventDefinition* events, std::int32_t count);
StructureDefinitionOlder* FixStructures(const StructureDefinition* structures, std::int32_t count);
EnumDefinitionOlder* FixEnums(const EnumDefinition* enums, std::int32_t count);

// New older-layout copies (free with platform::freeBlock), or null when memory fails.
ClassDefinitionOlder* downConvertClass(ClassDefinition* definition);
ModuleDefinitionOlder* downConvertModule(ModuleDefinition* definition);

}  // namespace korvat
