// The records a plug-in hands the host, as the simulated host reads them.
//
// This is the host's own description, kept apart from the plug-in's structs
// so that a layout the plug-in got wrong shows up as a fault instead of being
// read back through the same mistake. Every field is one of two widths:
//  - Address: pointers to text, records and arrays, function addresses, the
//    instance-field marker, host handles, and the reserved or opaque words;
//    as wide as a pointer of this build (4 bytes in a 32-bit build, 8 in a 64-bit one).
//  - Word32: versions, counts, flags, sizes, offsets, param; 4 bytes always.
// Offsets follow natural C alignment, so the older layout (read by hosts with
// definition version 9) is the leading fields of the current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace simhost::layout {

enum class Width : unsigned char { Address, Word32 };

struct Field {
    const char* name;
    Width width;
};

struct Record {
    const char* name;
    std::span<const Field> fields;  // the current layout
    std::size_t olderCount;         // leading fields that make the older layout
};

inline constexpr std::size_t kAddressBytes = sizeof(void*);

// The getter or setter word of a field the host keeps itself: all ones at
// address width, as the host reads it (its own view, apart from the plug-in's).
inline constexpr std::uintptr_t kInstanceFieldMarker = ~std::uintptr_t{0};

constexpr std::size_t bytesOf(Width width) { return width == Width::Address ? kAddressBytes : 4; }

constexpr std::size_t alignUp(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

constexpr std::size_t offsetOf(const Record& record, std::size_t field) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i <= field; ++i) {
        offset = alignUp(offset, bytesOf(record.fields[i].width));
        if (i < field) offset += bytesOf(record.fields[i].width);
    }
    return offset;
}

// The stride of the record in an array: its last field's end, rounded up to
// the widest field's alignment.
constexpr std::size_t sizeOf(const Record& record, bool older) {
    std::size_t count = older ? record.olderCount : record.fields.size();
    std::size_t end = 0, alignment = 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t width = bytesOf(record.fields[i].width);
        end = alignUp(end, width) + width;
        if (width > alignment) alignment = width;
    }
    return alignUp(end, alignment);
}

constexpr std::size_t fieldCount(const Record& record, bool older) {
    return older ? record.olderCount : record.fields.size();
}

constexpr bool isReserved(const Field& field) { return std::string_view(field.name).starts_with("reserved"); }

constexpr Width A = Width::Address;
constexpr Width W = Width::Word32;

inline constexpr Field kAttributeFields[] = {{"name", A}, {"value", A}};

inline constexpr Field kMethodFields[] = {{"function", A}, {"setterFunction", A}, {"declaration", A},
                                          {"flags", W},    {"attributeCount", W}, {"attributes", A}};

inline constexpr Field kPropertyFields[] = {
    {"group", A}, {"name", A},       {"type", A},       {"flags", W},      {"getter", A},         {"setter", A},
    {"param", W}, {"reserved 7", A}, {"reserved 8", A}, {"reserved 9", A}, {"attributeCount", W}, {"attributes", A}};

inline constexpr Field kConstantFields[] = {
    {"declaration", A}, {"reserved 1", A}, {"reserved 2", A}, {"reserved 3", A}, {"reserved 4", A}};

inline constexpr Field kEventFields[] = {{"declaration", A}, {"hostSlot", A}, {"reserved 2", A}, {"reserved 3", A}};

// Opaque to the plug-in, which only copies them; the enum's third word is its flags.
inline constexpr Field kStructureFields[] = {{"word 0", A}, {"word 1", A}, {"word 2", A},
                                             {"word 3", A}, {"word 4", A}, {"word 5", A}};
inline constexpr Field kEnumFields[] = {{"word 0", A}, {"word 1", A}, {"flags", W}, {"word 3", A},
                                        {"word 4", A}, {"word 5", A}, {"word 6", A}};

inline constexpr Field kClassFields[] = {
    {"version", W},
    {"name", A},
    {"superName", A},
    {"dataSize", W},
    {"dataOffset", W},
    {"constructor", A},
    {"destructor", A},
    {"properties", A},
    {"propertyCount", W},
    {"methods", A},
    {"methodCount", W},
    {"events", A},
    {"eventCount", W},
    {"eventInstances", A},
    {"eventInstanceCount", W},
    {"interfaces", A},
    {"attributes", A},
    {"attributeCount", W},
    {"constants", A},
    {"constantCount", W},
    {"flags", W},
    {"sharedProperties", A},
    {"sharedPropertyCount", W},
    {"sharedMethods", A},
    {"sharedMethodCount", W},
    {"reserved 25", A},
    {"reserved 26", A},
    {"reserved 27", A},
    {"reserved 28", A},
};

inline constexpr Field kModuleFields[] = {
    {"version", W},       {"name", A},        {"methods", A},       {"methodCount", W}, {"constants", A},
    {"constantCount", W}, {"properties", A},  {"propertyCount", W}, {"structures", A},  {"structureCount", W},
    {"enums", A},         {"enumCount", W},   {"reserved 12", A},   {"reserved 13", A}, {"reserved 14", A},
    {"reserved 15", A},   {"reserved 16", A}, {"reserved 17", A},   {"reserved 18", A}, {"reserved 19", A},
    {"reserved 20", A},   {"reserved 21", A}, {"reserved 22", A},   {"reserved 23", A}, {"flags", W},
    {"reserved 25", A},   {"reserved 26", A},
};

// Filled by the host: the bytes, their count, and three words of its own.
inline constexpr Field kStringDataFields[] = {{"bytes", A}, {"length", W}, {"host 2", A}, {"host 3", A}, {"host 4", A}};

inline constexpr Record kAttribute{"attribute", kAttributeFields, 2};
inline constexpr Record kMethod{"method", kMethodFields, 4};
inline constexpr Record kProperty{"property", kPropertyFields, 10};
inline constexpr Record kConstant{"constant", kConstantFields, 3};
inline constexpr Record kEvent{"event", kEventFields, 2};
inline constexpr Record kStructure{"structure", kStructureFields, 4};
inline constexpr Record kEnum{"enum", kEnumFields, 5};
inline constexpr Record kClass{"class", kClassFields, 25};
inline constexpr Record kModule{"module", kModuleFields, 12};
inline constexpr Record kStringData{"string data", kStringDataFields, 5};

// Every record, for tables that walk them all.
inline constexpr const Record* kAllRecords[] = {&kAttribute, &kMethod, &kProperty, &kConstant, &kEvent,
                                                &kStructure, &kEnum,   &kClass,    &kModule,   &kStringData};

// Sizes (current, older) for each width, as a host of that width expects them.
static_assert(kAddressBytes == 4 || kAddressBytes == 8, "only 32-bit and 64-bit hosts exist");
inline constexpr bool kHost64 = kAddressBytes == 8;
static_assert(sizeOf(kAttribute, false) == (kHost64 ? 16 : 8));
static_assert(sizeOf(kMethod, false) == (kHost64 ? 40 : 24) && sizeOf(kMethod, true) == (kHost64 ? 32 : 16));
static_assert(sizeOf(kProperty, false) == (kHost64 ? 96 : 48) && sizeOf(kProperty, true) == (kHost64 ? 80 : 40));
static_assert(sizeOf(kConstant, false) == (kHost64 ? 40 : 20) && sizeOf(kConstant, true) == (kHost64 ? 24 : 12));
static_assert(sizeOf(kEvent, false) == (kHost64 ? 32 : 16) && sizeOf(kEvent, true) == (kHost64 ? 16 : 8));
static_assert(sizeOf(kStructure, false) == (kHost64 ? 48 : 24) && sizeOf(kStructure, true) == (kHost64 ? 32 : 16));
static_assert(sizeOf(kEnum, false) == (kHost64 ? 56 : 28) && sizeOf(kEnum, true) == (kHost64 ? 40 : 20));
static_assert(sizeOf(kClass, false) == (kHost64 ? 216 : 116) && sizeOf(kClass, true) == (kHost64 ? 184 : 100));
static_assert(sizeOf(kModule, false) == (kHost64 ? 216 : 108) && sizeOf(kModule, true) == (kHost64 ? 96 : 48));
static_assert(sizeOf(kStringData, false) == (kHost64 ? 40 : 20));

// A field of record R, named at compile time and checked against its width:
// a misspelt name or a count read as an address does not build.
void noSuchField();  // never defined: reaching it in a constant expression is an error

template <const Record& R, Width Expected>
struct FieldOf {
    std::size_t index;
    consteval FieldOf(const char* name) : index(0) {
        for (std::size_t i = 0; i < R.fields.size(); ++i)
            if (std::string_view(R.fields[i].name) == name) {
                if (R.fields[i].width != Expected) noSuchField();
                index = i;
                return;
            }
        noSuchField();
    }
};

// The bytes of one record, copied out of the plug-in's memory, read at this
// layout's offsets.
template <const Record& R>
class View {
public:
    static constexpr std::size_t kMaxSize = sizeOf(R, false);

    View(const unsigned char* bytes, bool older) : older_(older) { std::memcpy(bytes_, bytes, sizeOf(R, older)); }

    bool older() const { return older_; }

    std::uintptr_t address(FieldOf<R, Width::Address> field) const { return read<std::uintptr_t>(field.index); }
    std::uint32_t word(FieldOf<R, Width::Word32> field) const { return read<std::uint32_t>(field.index); }
    std::int32_t signedWord(FieldOf<R, Width::Word32> field) const {
        return static_cast<std::int32_t>(read<std::uint32_t>(field.index));
    }

    // Any field by position, zero-extended (for the reserved words).
    std::uint64_t at(std::size_t index) const {
        return R.fields[index].width == Width::Address ? read<std::uintptr_t>(index) : read<std::uint32_t>(index);
    }

private:
    template <typename T>
    T read(std::size_t index) const {
        T value;
        std::memcpy(&value, bytes_ + offsetOf(R, index), sizeof value);
        return value;
    }

    unsigned char bytes_[kMaxSize] = {};
    bool older_;
};

}  // namespace simhost::layout
