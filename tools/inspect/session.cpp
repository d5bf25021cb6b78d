#include "tools/inspect/session.h"

#include "tools/inspect/editions.h"

namespace inspect {

Session::Session(std::string pluginPath, std::optional<double> hostVersion)
    : host(hostVersion), pluginPath_(std::move(pluginPath)) {}

Session::~Session() {
    // The plug-in may still hold blocks of the simulated allocator; it goes
    // back to the system's allocator before this session's one disappears.
    if (library && library->loaded() && library->entries().setPlatformControl)
        library->entries().setPlatformControl(nullptr);
}

bool Session::load() {
    // A file that is missing, or of another kind than this inspector loads, is
    // named as the user gave it, with what it is.
    if (std::optional<std::string> why = unloadableBecause(pluginPath_)) {
        error_ = *why;
        return false;
    }
    library = std::make_unique<simhost::PluginLibrary>(pluginPath_);
    if (!library->loaded()) {
        error_ = library->error().empty() ? "cannot load " + pluginPath_ : library->error();
        // The loader names the fresh copy it was given; the user knows their file.
        const std::string& copy = library->copyPath();
        std::size_t at = copy.empty() ? std::string::npos : error_.find(copy);
        while (at != std::string::npos) {
            error_.replace(at, copy.size(), pluginPath_);
            at = error_.find(copy, at + pluginPath_.size());
        }
        if (error_.find(pluginPath_) == std::string::npos) error_ = pluginPath_ + ": " + error_;
        return false;
    }
    if (library->entries().setPlatformControl) {
        KorvatPlatformControl table = platform.table();
        library->entries().setPlatformControl(&table);
    }
    return true;
}

void Session::startUp() { library->entries().main(host.resolver()); }

}  // namespace inspect
