#include "tools/inspect/session.h"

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
    library = std::make_unique<simhost::PluginLibrary>(pluginPath_);
    if (!library->loaded()) {
        error_ = library->error().empty() ? "cannot load " + pluginPath_ : library->error();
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
