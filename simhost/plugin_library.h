// Loads a built plug-in binary (the DLL, the .so) the way a host does. Each
// load is of a fresh copy of the file, so its process-wide state starts as at
// a first load; the copy is unloaded and deleted with the object.
#pragma once

#include <string>

#include "host/handles.h"
#include "platform/control.h"

namespace simhost {

extern "C" {
typedef void (*PluginMainFunction)(korvat::HostResolver resolver);
typedef void (*PlatformControlFunction)(const KorvatPlatformControl* control);
}

// The two entries a host process uses, whether from a loaded binary or linked in.
struct PluginEntries {
    PluginMainFunction main = nullptr;
    PlatformControlFunction setPlatformControl = nullptr;
};

class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr && entries_.main != nullptr; }
    const std::string& error() const { return error_; }
    // The fresh copy that was loaded (empty when none was made).
    const std::string& copyPath() const { return copyPath_; }
    const PluginEntries& entries() const { return entries_; }
    // Any other exported symbol, or null.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    std::string copyPath_;
    std::string error_;
    PluginEntries entries_;
};

}  // namespace simhost
