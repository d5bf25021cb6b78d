// The library's one entry for the host.
#pragma once

#include "host/handles.h"
#include "platform/export.h"

extern "C" KORVAT_EXPORT void REALPluginMain(korvat::HostResolver resolver);
