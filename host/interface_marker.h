// The plug-in's interface level as text, kept in read-only data of the built
// library (host/startup.cpp) so that a library can be identified by its bytes.
// Written here once: the build (tests/scenario/CMakeLists.txt) and the
// package script read it from this line.
#pragma once

#define KORVAT_INTERFACE_MARKER "$$ Plugin version: 22.4 (2022) $$"
