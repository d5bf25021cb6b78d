/*
 * Loads a plug-in from a temporary copy of its own and looks up its entry points. Loaders hand
 * back the module already in memory when the same file is opened again, so a separate copy gives
 * each PluginLibrary fresh plug-in globals. The constructor reports failure through error_ instead
 * of throwing, and the destructor unloads the copy before deleting it.
 */
#include "simhost/plugin_library.h"

#include <atomic>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace simhost {
namespace {

// The process id in the name separates processes and this counter separates loads within one;
// being atomic, it gives threads different numbers.
std::atomic<unsigned> copyCounter{0};

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    // An empty source inserts nothing, which sets failbit, so it counts as a failed copy.
    out << in.rdbuf();
    return static_cast<bool>(out);
}

std::string freshCopyName(const std::string& path) {
    std::string directory;
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    directory = n ? std::string(buffer, n) : std::string(".\\");
    unsigned long pid = GetCurrentProcessId();
    const char* extension = ".dll";
#else
    directory = "/tmp/";
    unsigned long pid = static_cast<unsigned long>(::getpid());
    const char* extension = ".so";
#endif
    (void)path;
    return directory + "korvat-load-" + std::to_string(pid) + "-" + std::to_string(copyCounter++) + extension;
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    copyPath_ = freshCopyName(path);
    if (!copyFile(path, copyPath_)) {
        error_ = "cannot copy " + path + " to " + copyPath_;
        copyPath_.clear();
        return;
    }
#if defined(_WIN32)
    handle_ = LoadLibraryA(copyPath_.c_str());
    if (!handle_) error_ = "LoadLibrary failed for " + copyPath_ + " (error " + std::to_string(GetLastError()) + ")";
#else
    // RTLD_NOW makes unresolved symbols fail here, not at a later call.
    handle_ = dlopen(copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
#endif
    if (!handle_) return;
    entries_.main = reinterpret_cast<PluginMainFunction>(symbol("REALPluginMain"));
    entries_.setPlatformControl = reinterpret_cast<PlatformControlFunction>(symbol("KorvatSetPlatformControl"));
    // Only the main entry is required; setPlatformControl stays null when not exported.
    if (!entries_.main) error_ = "REALPluginMain not exported by " + path;
}

PluginLibrary::~PluginLibrary() {
    if (handle_) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    // Must follow the unload, as Windows refuses to delete a loaded DLL.
    if (!copyPath_.empty()) std::remove(copyPath_.c_str());
}

void* PluginLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace simhost
