// The host's FolderItem class as the plug-in's folder item services meet it:
// its two constructors and the global GetTrueFolderItem, each of which can be
// present, absent, or present and raising. Items made here keep their path in
// the "NativePath" property, which "REALpathFromFolderItem" answers with.
//
// A raising constructor behaves as a host's: inside
// "PluginCallFunctionWithExceptionHandler" it ends the running plug-in
// function at once; the instance it was called on stays with the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/binding.h"
#include "simhost/simhost.h"

namespace simhost {

enum class Availability { Absent, Present, Raising };

class FolderItemHost {
public:
    // Served under the declaration the plug-in loads it by (host/entry_points.h).
    static constexpr const char* kGetTrueFolderItem = korvat::host::declarationOfGetTrueFolderItem;
    static constexpr const char* kAliasConstructor =
        "Constructor(path As String, pathMode As FolderItem.PathModes, followAlias As Boolean)";
    static constexpr const char* kPlainConstructor = "Constructor(path As String, pathMode As Integer = 0)";
    // The class of the exceptions the raising members raise, and their message.
    static constexpr const char* kExceptionClass = "IOException";
    static constexpr const char* kExceptionMessage = "no such folder item";

    // Becomes the current FolderItem host of `host` (one at a time), all three present.
    explicit FolderItemHost(SimHost& host);
    ~FolderItemHost();
    FolderItemHost(const FolderItemHost&) = delete;
    FolderItemHost& operator=(const FolderItemHost&) = delete;

    // Writes the availability of each member into the host.
    void configure(Availability getTrueFolderItem, Availability aliasConstructor, Availability plainConstructor);
    // False: "PluginNewInstance" of "FolderItem" gives null.
    void setCreatable(bool creatable);

    struct Call {
        std::string member;  // "GetTrueFolderItem", "alias constructor", "plain constructor"
        std::string path;
        Integer pathMode = 0;
        std::optional<bool> followAlias;  // the alias constructor only
        HostObject instance = nullptr;    // the constructors only
    };
    std::vector<Call> calls;

    // A constructed folder item with this path, owned by the caller.
    HostObject makeItem(const std::string& path);
    // The item's path property, nullopt when it has none.
    std::optional<std::string> pathOf(HostObject item);

    SimHost& host;

private:
    FolderItemHost* previous_ = nullptr;
};

}  // namespace simhost
