#include "tools/inspect/version_info.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace inspect {

std::optional<std::string> pluginVersion(const std::string& path) {
#ifdef _WIN32
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::nullopt;
    // The table the first translation names, whatever language it is in.
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation))
        return std::nullopt;
    char query[64];
    wsprintfA(query, "\\StringFileInfo\\%04X%04X\\ProductVersion", translation->language, translation->codePage);
    void* value = nullptr;
    if (!VerQueryValueA(block.data(), query, &value, &length) || value == nullptr || length == 0) return std::nullopt;
    return std::string(static_cast<const char*>(value));
#else
    (void)path;
    return std::nullopt;
#endif
}

const char* inspectorVersion() { return KORVAT_VERSION; }

}  // namespace inspect
