// The shipped editions, as the build read them from editions.txt, and what a
// binary's header says it is: the inspector names the editions a reference
// page serves, and for a binary it cannot load, what that binary is and which
// inspector loads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace inspect {

struct Edition {
    std::string name;          // "windows-x64"
    std::string platform;      // "windows", "linux"
    std::string architecture;  // "x86", "x86-64", "aarch64", "armhf"
    int width = 0;             // 32 or 64
    std::string preset;        // its build folder is build/<preset>
    std::string folder;        // its folder in the package
};

const std::vector<Edition>& editions();

// A binary as its header describes it, in the words of editions.txt.
struct BinaryKind {
    std::string platform;
    std::string architecture;
    int width = 0;
};

// What this inspector is built for: the only kind of binary it loads.
BinaryKind ownKind();

// Nothing when `path` is a binary this inspector can load; otherwise why not,
// naming `path`: it cannot be read, is no library at all, or is a library of
// another platform, architecture or width (and which inspector loads it).
std::optional<std::string> unloadableBecause(const std::string& path);

}  // namespace inspect
