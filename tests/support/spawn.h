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

// The program's path: a name with a '/' as it is when it may be run, any
// other looked up on PATH (/usr/bin:/bin when unset); "" when not found.
std::string programOnPath(const std::string& program);

// Ends a child of ours, a stopped one too (SIGCONT first, then SIGTERM), and
// reaps it. Nothing for a pid <= 0.
void endChild(pid_t pid);

// Waits for a child of ours to end: its exit status, or -1 when a signal
// ended it or it could not be waited for.
int exitStatusOf(pid_t pid);

// Runs a program as spawnTiedToUs does and waits for its end: its exit
// status, or -1 when it could not be run or did not exit by itself.
int runToEnd(const std::vector<std::string>& arguments, char* const* environment,
             const std::vector<ChildDescriptor>& descriptors);

}  // namespace korvat::testing
