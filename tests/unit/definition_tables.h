// Definition tables of the tests' own, every entry named so that a host can
// read it and each one tells itself apart.
#pragma once

#include "definitions/records.h"

namespace korvat::testing {

// The three empty functions are here only for their addresses, which fill the function fields of
// the tables below; nothing here calls them.
inline void tableFunctionA() {}
inline void tableFunctionB() {}
inline void tableFunctionC() {}

// A class record with every list the layout has.
struct ClassTables {
    AttributeDefinition attributes[1] = {{"Deprecated", "Use Other"}};
    AttributeDefinition memberAttributes[1] = {{"Hidden", ""}};
    // First puts instanceField() in both accessor places and carries one attribute. Second puts a
    // function in the first place and null in the other, and has no attributes.
    PropertyDefinition properties[2] = {
        {nullptr, "First", "Integer", 0x0, instanceField(), instanceField(), 0, {0, 0, 0}, 1, memberAttributes},
        {nullptr, "Second", "String", 0x0, functionAddress(&tableFunctionA), nullptr, 0, {0, 0, 0}, 0, nullptr},
    };
    MethodDefinition methods[3] = {
        {functionAddress(&tableFunctionA), nullptr, "First as Integer", 0x0, 1, memberAttributes},
        {functionAddress(&tableFunctionB), nullptr, "Second(a as String)", 0x0, 0, nullptr},
        {functionAddress(&tableFunctionC), nullptr, "Third", 0x0, 0, nullptr},
    };
    EventDefinition events[1] = {{"Fired(flags as Integer)", nullptr, {0, 0}}};
    ConstantDefinition constants[2] = {{"kOne = 1", {0, 0, 0, 0}}, {"kTwo = 2", {0, 0, 0, 0}}};
    PropertyDefinition sharedProperties[1] = {
        {nullptr, "Shared", "Boolean", 0x0, functionAddress(&tableFunctionB), nullptr, 0, {0, 0, 0}, 0, nullptr},
    };
    MethodDefinition sharedMethods[2] = {
        {functionAddress(&tableFunctionA), nullptr, "SharedFirst", 0x0, 0, nullptr},
        {functionAddress(&tableFunctionB), nullptr, "SharedSecond as Boolean", 0x0, 0, nullptr},
    };
    // The braces value-initialise the record, so members that the constructor does not set are not
    // left indeterminate.
    ClassDefinition record{};

    ClassTables() {
        record.version = 15;
        record.name = "ThingZVK";
        record.superName = "Base";
        record.dataSize = 20;
        record.dataOffset = 0;
        record.constructor = functionAddress(&tableFunctionA);
        record.destructor = functionAddress(&tableFunctionB);
        record.properties = properties;
        // Each count is written by hand and must equal its array's length: methodCount is 3 for
        // the three entries of methods. A count left too small hides entries, and one too large
        // sends a reader past the end.
        record.propertyCount = 2;
        record.methods = methods;
        record.methodCount = 3;
        record.events = events;
        record.eventCount = 1;
        record.attributes = attributes;
        record.attributeCount = 1;
        record.constants = constants;
        record.constantCount = 2;
        record.flags = 0x200;
        record.sharedProperties = sharedProperties;
        record.sharedPropertyCount = 1;
        record.sharedMethods = sharedMethods;
        record.sharedMethodCount = 2;
    }
    // The record holds pointers to arrays inside this same object. A copied record would still
    // point at the source's arrays and dangle once the source was destroyed, so copying is ruled
    // out.
    ClassTables(const ClassTables&) = delete;
    ClassTables& operator=(const ClassTables&) = delete;
};

}  // namespace korvat::testing
