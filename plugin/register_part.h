// The registration sequence: the only place that knows the order of start-up.
#pragma once

namespace korvat {

// Adapts the FolderItem extension table to the host's version, then registers
// the whole catalogue in its fixed order. Called once, last in REALPluginMain.
void registerPart();

}  // namespace korvat
