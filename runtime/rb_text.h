// Text accessor: reads a host string as NUL-terminated UTF-8 for as long as it lives.
#pragma once

#include <cstdint>

#include "host/handles.h"

namespace korvat {

class rbText {
public:
    enum State : std::int32_t { stateOther = 0, stateASCII = 1, stateUnchecked = 2, stateConvert = 3 };
    static constexpr int formCount = 7;
    static constexpr int formUTF8 = 3;  // forms 0-4 are byte forms, 5 and 6 wide forms

    explicit rbText(HostString s);
    ~rbText();
    rbText(const rbText&) = delete;
    rbText& operator=(const rbText&) = delete;

    // The text as UTF-8, never null, the same pointer on every call.
    const char* getUTF8();

    char guardStart[4];
    HostString string;
    std::int32_t formLengths[formCount];
    const char* formTexts[formCount];
    void* formBuffers[formCount];
    HostStringData formData[formCount];
    std::uint8_t formDataOwned[formCount];
    TextEncoding encoding;
    std::int32_t state;
    char guardEnd[4];

private:
    void init();
    void setEmpty();
    void checkASCII();
    void fetchUTF8();
};

}  // namespace korvat
