// Starting a fixture's process (an X server, a bus, a compositor, a client)
// so that it ends with the test's process however that ends, SIGKILL too: the
// child asks the kernel for SIGKILL when its parent goes (PR_SET_PDEATHSIG)
// before it runs the program. The kernel sends it when the *thread* that
// started the child ends, so every start is made from a thread that lives as
// long as the process: the main thread, or one kept for starting children.
// Linux only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvat::testing {

// What the child has on one of its descriptors.
struct ChildDescriptor {
    static constexpr int kNull = -1;    // /dev/null, for reading and writing
    static constexpr int kClosed = -2;  // nothing
    int target;
    int source;  // a descriptor of ours, kNull or kClosed
};

// Starts arguments[0] (found on PATH unless it names a path) with the
// environment ("NAME=value" entries) and the descriptors given, the rest
// inherited as they are; its pid, or -1 when it could not be run.
pid_t spawnTiedToUs(const std::vector<std::string>& arguments, char* const* environment,
                    const std::vector<ChildDescriptor>& descriptors);

}  // namespace korvat::testing
