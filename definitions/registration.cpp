#include "definitions/registration.h"

#include <cstring>
#include <initializer_list>

#include "definitions/adaptation.h"
#include "host/binding.h"
#include "host/startup.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/log.h"

namespace korvat {
namespace {

using memberFlags::kMovedIntoModule;
using memberFlags::kScopeDefault;
using memberFlags::kScopeMask;
// A module's flags when it gives none: the word the catalogue's plain records
// carry (kPlain).
constexpr std::uint32_t kDefaultModuleFlags = memberFlags::kReplacement;

// Buffers in which names and declarations are formed. Declarations are cut so
// that the last byte of their buffer always stays NUL.
constexpr std::size_t kNameBufferSize = 100;
constexpr std::size_t kDeclarationBufferSize = 1000;
constexpr std::size_t kDeclarationRoom = kDeclarationBufferSize - 1;

const char* const kModuleAllocationWarning = "Warning: Failed to allocate memory for module definition.";
const char* const kMethodsAllocationWarning = "Warning: Failed to allocate memory for method definitions.";
const char* const kNilMethodsError = "Error: method array is nil while count is not zero!";
const char* const kNilPropertiesError = "Error: property array is nil while count is not zero!";
const char* const kNilEnumsError = "Error: enum array is nil while count is not zero!";
const char* const kNoParenthesisError = "Error: Keine Klammer in der Deklaration";

AttributeDefinition hiddenAttribute[] = {{"Hidden", ""}};

// A heap string holding text, at its exact length.
char* heapCopy(const char* text) {
    std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(platform::allocateBlock(static_cast<std::int64_t>(length) + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// Copies the first `index` characters of text into the declaration buffer and
// returns how many bytes of room are left behind them for the formatted rest.
std::size_t keepPrefix(char* buffer, const char* text, std::size_t index) {
    std::size_t kept = index < kDeclarationRoom ? index : kDeclarationRoom;
    std::memcpy(buffer, text, kept);
    return kDeclarationRoom - kept;
}

}  // namespace

bool formAssigns(const char* declaration, char* buffer) {
    std::size_t index = std::strcspn(declaration, ")");
    if (declaration[index] == ')') {
        std::size_t room = keepPrefix(buffer, declaration, index);
        formatBounded(buffer + (kDeclarationRoom - room), room, ", assigns value%s)", declaration + index + 1);
        return true;
    }
    index = std::strcspn(declaration, " ");
    if (declaration[index] == ' ') {
        std::size_t room = keepPrefix(buffer, declaration, index);
        formatBounded(buffer + (kDeclarationRoom - room), room, "(assigns value%s)", declaration + index);
        return true;
    }
    return false;
}

namespace {

template <typename Record>
void applyScopeDefault(Record* records, std::int32_t count, const char* nilError) {
    if (count == 0) return;
    if (!records) {
        debugMessage(nilError);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i)
        if ((records[i].flags & kScopeMask) == 0) records[i].flags |= kScopeDefault;
}

// One list of a record beside its older-layout copy.
struct ListCopy {
    const void* source;
    std::int32_t count;
    void* copy;
};

// The one clean-up of an older-layout copy: true when every list could be
// converted. A copy is missing when its source list was valid but the
// conversion came back null, which only an allocation failure does; then every
// list copy and the older record are given back (none reached the host) and
// the result is false.
bool wholeOrGivenBack(void* older, std::initializer_list<ListCopy> lists) {
    bool whole = true;
    for (const ListCopy& list : lists)
        if (list.source && list.count > 0 && !list.copy) whole = false;
    if (whole) return true;
    for (const ListCopy& list : lists) platform::freeBlock(list.copy);
    platform::freeBlock(older);
    return false;
}

// An older-layout class copy whose every list could be converted, or null
// (everything made for it given back).
ClassDefinitionOlder* completeOlderClass(ClassDefinition* definition) {
    ClassDefinitionOlder* older = downConvertClass(definition);
    if (!older) return nullptr;
    const bool eventsCopied = older->events != nullptr;
    if (wholeOrGivenBack(older,
                         {{definition->properties, definition->propertyCount, older->properties},
                          {definition->methods, definition->methodCount, older->methods},
                          {definition->events, definition->eventCount, older->events},
                          {definition->constants, definition->constantCount, older->constants},
                          {definition->sharedProperties, definition->sharedPropertyCount, older->sharedProperties},
                          {definition->sharedMethods, definition->sharedMethodCount, older->sharedMethods}}))
        return older;
    // The static records went back to leading nowhere: their copies never reached a host.
    if (eventsCopied)
        for (std::int32_t i = 0; i < definition->eventCount; ++i) definition->events[i].hostSlot = nullptr;
    return nullptr;
}

ModuleDefinitionOlder* completeOlderModule(ModuleDefinition* module) {
    ModuleDefinitionOlder* older = downConvertModule(module);
    if (!older) return nullptr;
    const bool whole = wholeOrGivenBack(older, {{module->methods, module->methodCount, older->methods},
                                                {module->constants, module->constantCount, older->constants},
                                                {module->properties, module->propertyCount, older->properties},
                                                {module->structures, module->structureCount, older->structures},
                                                {module->enums, module->enumCount, older->enums}});
    return whole ? older : nullptr;
}

// An older host gets the record's leading words in the older layout for the
// call; the copy's lists stay with the host, the copy itself goes back.
template <typename Record, typename Older>
void handOverOlder(Record* record, Older* older, void (*entryPoint)(Record*)) {
    if (!older) return;
    std::memcpy(static_cast<void*>(record), older, sizeof *older);
    entryPoint(record);
    platform::freeBlock(older);
}

// Steps shared by classes and plain class extensions: an older host gets the
// record in the older layout, a newer one the record stamped with its version.
void handOverClass(ClassDefinition* definition, void (*entryPoint)(ClassDefinition*)) {
    if (definitionVersion <= kOlderLayoutVersion) {
        handOverOlder(definition, completeOlderClass(definition), entryPoint);
        return;
    }
    definition->version = definitionVersion;
    entryPoint(definition);
}

// Gives back what a synthesis made before it was abandoned: nothing of it has
// reached the host.
void discardMethods(MethodDefinition* methods, std::int32_t emitted, bool ownDeclarations) {
    if (ownDeclarations)
        for (std::int32_t i = 0; i < emitted; ++i) platform::freeBlock(const_cast<char*>(methods[i].declaration));
    platform::freeBlock(methods);
}

ModuleDefinition* newModuleBlock() {
    auto* module = static_cast<ModuleDefinition*>(platform::allocateBlock(sizeof(ModuleDefinition)));
    if (!module) {
        debugMessage(kModuleAllocationWarning);
        return nullptr;
    }
    currentSynthesizedModule = module;
    return module;
}

// Fills a synthesized module and registers it; false (nothing registered)
// when its name cannot be copied.
bool completeModule(ModuleDefinition* module, const char* name, MethodDefinition* methods, std::int32_t count) {
    char* nameCopy = heapCopy(name);
    if (!nameCopy) {
        debugMessage(kModuleAllocationWarning);
        return false;
    }
    module->version = definitionVersion;
    module->name = nameCopy;
    module->methods = methods;
    module->methodCount = count;
    module->properties = &debuggingProperty;
    module->propertyCount = 1;
    module->flags = kDefaultModuleFlags;
    registerModule(module);
    return true;
}

MethodDefinition movedMethod(const MethodDefinition& source, FunctionAddress function, const char* declaration) {
    MethodDefinition method{};
    method.function = function;
    method.setterFunction = nullptr;
    method.declaration = declaration;
    method.flags = source.flags | kMovedIntoModule;
    method.attributeCount = source.attributeCount;
    method.attributes = source.attributes;
    return method;
}

// A declaration made for the module, or null after the warning line.
char* madeOrWarned(char* declaration) {
    if (!declaration) debugMessage(kMethodsAllocationWarning);
    return declaration;
}

// Forms the module's methods of an extension into `methods`, the setter's
// assigns form before the getter, counting them in `emitted`; false, after its
// line, when one cannot be formed. What was formed is the caller's to give back.
bool formExtensionMethods(const ClassDefinition* extension, MethodDefinition* methods, std::int32_t& emitted) {
    for (std::int32_t i = 0; i < extension->methodCount; ++i) {
        const MethodDefinition& source = extension->methods[i];
        const char* declaration = source.declaration ? source.declaration : "";
        if (source.setterFunction) {
            char* extended = madeOrWarned(rewriteExtendsDeclaration(declaration, extension->name));
            if (!extended) return false;
            char assigns[kDeclarationBufferSize] = {};
            const bool formed = formAssigns(extended, assigns);
            if (!formed) debugMessage(kNoParenthesisError, extended);
            platform::freeBlock(extended);
            if (!formed) return false;
            char* setterDeclaration = madeOrWarned(heapCopy(assigns));
            if (!setterDeclaration) return false;
            methods[emitted++] = movedMethod(source, source.setterFunction, setterDeclaration);
        }
        if (source.function) {
            char* extended = madeOrWarned(rewriteExtendsDeclaration(declaration, extension->name));
            if (!extended) return false;
            methods[emitted++] = movedMethod(source, source.function, extended);
        }
    }
    return true;
}

}  // namespace

PropertyDefinition debuggingProperty = {
    .name = "Debugging",
    .type = "Boolean",
    .flags = memberFlags::kReplacement | memberFlags::kPropertyBit | memberFlags::kDebuggingScope,
    .getter = functionAddress(&getDebugging),
    .setter = functionAddress(&setDebugging),
    .attributeCount = 1,
    .attributes = hiddenAttribute};

ModuleDefinition* currentSynthesizedModule = nullptr;

void registerClass(ClassDefinition* definition) {
    if (!definition) return;
    adaptClassFlags(definition);
    // Instance data is handed out in whole 16-byte units.
    definition->dataSize =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(definition->dataSize) + 15u) & ~std::uint32_t{15});
    handOverClass(definition, &host::PluginRegisterClass);
}

void registerClassExtension(ClassDefinition* definition) {
    if (!definition) return;
    adaptClassFlags(definition);
    if (hostUsesModules()) {
        synthesizeExtensionModule(definition);
        return;
    }
    handOverClass(definition, &host::PluginRegisterClassExtension);
}

void registerGlobalMethods(MethodDefinition* methods, std::int32_t count) {
    // Neither path can walk a list that is not there.
    if (!methods && count > 0) {
        debugMessage(kNilMethodsError);
        return;
    }
    adaptFlags(methods, count);
    if (!hostUsesModules()) {
        // Single methods go over as they stand, in the current layout.
        for (std::int32_t i = 0; i < count; ++i) host::PluginRegisterMethod(&methods[i]);
        return;
    }
    char name[kNameBufferSize] = {};
    formatBounded(name, sizeof name, "%s%s", partName, "GlobalsZVK");
    ModuleDefinition* module = newModuleBlock();
    if (!module) return;
    // A count of 0 fails here too: the allocator refuses 0 bytes.
    auto* copy = static_cast<MethodDefinition*>(platform::allocateBlock(
        static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(MethodDefinition))));
    if (!copy) {
        debugMessage(kMethodsAllocationWarning);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        copy[i] = methods[i];
        copy[i].flags |= kMovedIntoModule;
    }
    if (!completeModule(module, name, copy, count)) discardMethods(copy, count, false);
}

void registerModule(ModuleDefinition* module) {
    if (!module) return;
    applyScopeDefault(module->methods, module->methodCount, kNilMethodsError);
    applyScopeDefault(module->properties, module->propertyCount, kNilPropertiesError);
    applyScopeDefault(module->enums, module->enumCount, kNilEnumsError);
    adaptFlags(module->methods, module->methodCount);
    adaptFlags(module->properties, module->propertyCount);
    if (module->flags == 0) module->flags = kDefaultModuleFlags;
    if (definitionVersion <= kOlderLayoutVersion) {
        handOverOlder(module, completeOlderModule(module), &host::PluginRegisterModule);
        return;
    }
    module->version = definitionVersion;
    host::PluginRegisterModule(module);
}

void synthesizeExtensionModule(ClassDefinition* extension) {
    if (extension->methodCount == 0) return;
    const MethodDefinition* sources = extension->methods;
    if (!sources) {
        debugMessage(kNilMethodsError);
        return;
    }
    char name[kNameBufferSize] = {};
    formatBounded(name, sizeof name, "%s%s%s", extension->name, partName, "ExtensionZVK");
    ModuleDefinition* module = newModuleBlock();
    if (!module) return;

    std::int64_t total = 0;
    for (std::int32_t i = 0; i < extension->methodCount; ++i)
        total += (sources[i].setterFunction != nullptr) + (sources[i].function != nullptr);
    auto* methods = static_cast<MethodDefinition*>(
        platform::allocateBlock(total * static_cast<std::int64_t>(sizeof(MethodDefinition))));
    if (!methods) {
        debugMessage(kMethodsAllocationWarning);
        return;
    }

    std::int32_t emitted = 0;
    if (!formExtensionMethods(extension, methods, emitted) || !completeModule(module, name, methods, emitted))
        discardMethods(methods, emitted, true);
}

char* rewriteExtendsDeclaration(const char* declaration, const char* className) {
    char buffer[kDeclarationBufferSize] = {};
    std::size_t index = std::strcspn(declaration, "( ");
    if (declaration[index] == '\0') {
        formatBounded(buffer, sizeof buffer, "%s(extends ref as %s)", declaration, className);
    } else {
        std::size_t room = keepPrefix(buffer, declaration, index);
        char* rest = buffer + (kDeclarationRoom - room);
        if (declaration[index] == '(') {
            const char* parameters = declaration + index + 1;
            const char* next = parameters + std::strspn(parameters, " \t");
            // An empty parameter list takes the extends parameter alone.
            if (*next == ')')
                formatBounded(rest, room, "(extends ref as %s%s", className, next);
            else
                formatBounded(rest, room, "(extends ref as %s, %s", className, parameters);
        } else {
            formatBounded(rest, room, "(extends ref as %s)%s", className, declaration + index);
        }
    }
    return heapCopy(buffer);
}

}  // namespace korvat
