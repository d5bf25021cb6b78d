// The texts of the plug-in's log as tests expect them: pointers as the log
// writes them, debug lines, and the byte accessor's trace that a test of
// something else leaves out.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvat::testing {

// A pointer as the log writes it (%p): zero-padded upper-case hex, two digits
// per byte, no prefix.
inline std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

inline std::string debugLine(const std::string& text) { return "ZVK Debug: " + text; }

// A line of the byte accessor's own trace (rbData and its string data
// record), written while debugging is on.
inline bool accessorTrace(const std::string& line) {
    for (const char* start : {"rbData::", "data ", "size ", "REALDisposeStringData"})
        if (line.rfind(debugLine(start), 0) == 0) return true;
    return false;
}

inline std::vector<std::string> withoutAccessorTrace(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (!accessorTrace(line)) out.push_back(line);
    return out;
}

}  // namespace korvat::testing
