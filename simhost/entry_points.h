// The functions the simulated host hands the plug-in: one for each name of
// the host's table of entry points, and the global methods it offers by
// declaration. Each works on the current SimHost (simhost/simhost.h), whose
// resolver hands them out.
#pragma once

#include <string>

namespace simhost {

// The host's function for a name of its table; null for a name it lacks.
void* entryPointAddress(const std::string& name);

// LenB, the global method the host offers by its declaration.
void* lenBMethod();

}  // namespace simhost
