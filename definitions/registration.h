// Handing definitions to the host. For hosts from 2013.0 up to 3000.0 class
// extensions and global methods become synthesized modules that also carry
// the hidden Debugging property. Table errors are always logged; registration
// goes on without what was faulty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "definitions/records.h"

namespace korvat {

void registerClass(ClassDefinition* definition);
void registerClassExtension(ClassDefinition* definition);
void registerGlobalMethods(MethodDefinition* methods, std::int32_t count);
void registerModule(ModuleDefinition* module);
// A class extension's module; the extension is not null (registerClassExtension checks).
void synthesizeExtensionModule(ClassDefinition* extension);

// A new heap string (platform::allocateBlock) with "extends ref as className"
// inserted as the first parameter of declaration (not null), or null.
char* rewriteExtendsDeclaration(const char* declaration, const char* className);

// The assigns form of an extends declaration (the setter's declaration), into
// a zeroed 1000-byte buffer. False when it has neither ")" nor a space.
bool formAssigns(const char* declaration, char* buffer);

// The property every synthesized module carries.
extern PropertyDefinition debuggingProperty;
// The module being synthesized (each synthesis overwrites it).
extern ModuleDefinition* currentSynthesizedModule;

}  // namespace korvat
