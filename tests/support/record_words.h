// Records as the host reads them: fields one after another, each as wide as
// host/widths.h makes it (an address word or a 32-bit word) at its natural
// alignment, the record padded to its widest field. Tests read what the
// plug-in wrote at these offsets, the same table at both widths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/widths.h"

namespace korvat::testing {

enum class Word { Address, Word32 };

class RecordWords {
public:
    RecordWords(std::initializer_list<Word> fields) {
        std::size_t at = 0, alignment = 1;
        for (Word field : fields) {
            const std::size_t width = field == Word::Address ? sizeof(AddressWord) : sizeof(Word32);
            at = (at + width - 1) / width * width;
            offsets_.push_back(at);
            widths_.push_back(width);
            at += width;
            alignment = std::max(alignment, width);
        }
        size_ = (at + alignment - 1) / alignment * alignment;
    }

    std::size_t offset(std::size_t field) const { return offsets_.at(field); }
    // The stride of an array of such records.
    std::size_t size() const { return size_; }

    // Field `field` of record `element` of the array at `records`, zero-extended.
    std::uint64_t read(const void* records, std::size_t field, std::size_t element = 0) const {
        std::uint64_t value = 0;  // little-endian: the low bytes
        std::memcpy(&value, static_cast<const unsigned char*>(records) + element * size_ + offsets_.at(field),
                    widths_.at(field));
        return value;
    }

private:
    std::vector<std::size_t> offsets_;
    std::vector<std::size_t> widths_;
    std::size_t size_ = 0;
};

// The older layouts the tests read word by word.
inline const RecordWords& olderMethodWords() {
    // function, setterFunction, declaration, flags
    static const RecordWords words{Word::Address, Word::Address, Word::Address, Word::Word32};
    return words;
}

inline const RecordWords& olderEventWords() {
    // declaration, hostSlot
    static const RecordWords words{Word::Address, Word::Address};
    return words;
}

inline const RecordWords& olderClassWords() {
    using W = Word;
    // version, name, superName, dataSize, dataOffset, constructor, destructor,
    // properties, propertyCount, methods, methodCount, events, eventCount,
    // eventInstances, eventInstanceCount, interfaces, attributes,
    // attributeCount, constants, constantCount, flags, sharedProperties,
    // sharedPropertyCount, sharedMethods, sharedMethodCount
    static const RecordWords words{W::Word32,  W::Address, W::Address, W::Word32, W::Word32,  W::Address, W::Address,
                                   W::Address, W::Word32,  W::Address, W::Word32, W::Address, W::Word32,  W::Address,
                                   W::Word32,  W::Address, W::Address, W::Word32, W::Address, W::Word32,  W::Word32,
                                   W::Address, W::Word32,  W::Address, W::Word32};
    return words;
}

// The address word of a pointer, as a field holds it.
inline std::uint64_t wordOf(const void* address) { return reinterpret_cast<std::uintptr_t>(address); }

}  // namespace korvat::testing
