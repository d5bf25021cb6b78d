// Before any use of the loader's functions: binds them to their first glibc
// versions, so the library loads on systems older than glibc 2.34.
#include "platform/glibc_versions_linux.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/input_linux.h"
#include "platform/system.h"

namespace korvat::platform::system {

const char* name() { return "Linux"; }

void debugOutput(const char* line) {
    // One write per line so lines of different threads never interleave; the
    // line end is the sink's, not part of the text.
    char stackLine[4097];
    std::size_t length = std::strlen(line);
    if (length > 4095) length = 4095;
    std::memcpy(stackLine, line, length);  // NOLINT(bugprone-not-null-terminated-result): ends in '\n', not NUL
    stackLine[length] = '\n';
    ssize_t ignored = ::write(2, stackLine, length + 1);
    (void)ignored;
}

void* allocateZeroed(std::uint32_t bytes) { return std::calloc(1, bytes); }

void release(void* block) { std::free(block); }

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

namespace {

// One call at a time asks the sources: the flight. A call that finds one in
// flight does not queue behind it (that would be one budget per caller ahead
// of it, in no fair order) but waits, within its own budget, for the flight's
// answer: the flight began earlier, so it ends first. The answer is a tick,
// so it is as fresh as when it was read plus the time since.
//
// flightLock guards the fields below it and is held for no wait and no I/O.
pthread_mutex_t flightLock = PTHREAD_MUTEX_INITIALIZER;
bool inFlight = false;
int waiting = 0;
bool answerKnown = false;
std::uint32_t answerTick = 0;
bool answerIsReset = false;
// What the sources found, as of the last flight (copied when it changed).
platform::InputSourceState published[3];
int callBudget = 0;
// Counts the flights ended; the waiters sleep on it (a futex word: the
// wait is bounded by the waiter's deadline and needs no thread library).
std::atomic<std::uint32_t> flights{0};
static_assert(sizeof flights == sizeof(std::uint32_t), "a futex is one 32-bit word");

// Set on the thread of the flight, for what it runs (a library's helper
// process forked from inside it, the sources at unload).
thread_local bool insideCall = false;

// The fork gate (input::ForkGate): held for no wait. A fork announces itself
// (forking) so that a thread about to take the gate again lets it pass
// rather than racing it for the lock, however often that thread takes it.
pthread_mutex_t gateLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> forking{0};
thread_local int gateDepth = 0;

void waitForFlight(std::uint32_t seen, int milliseconds) {
    const timespec timeout{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A spurious wake, a signal or a changed word: the caller looks again.
    (void)::syscall(SYS_futex, &flights, FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

void wakeWaiters() { (void)::syscall(SYS_futex, &flights, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// Around fork: the child gets no flight, no waiter and no half-changed
// descriptor of a source; it forgets the parent's connections (two processes
// on one connection corrupt it for both) and opens its own at its first
// call. A fork takes only locks held for no wait, so it never waits for a
// call's I/O. A fork made by what the flight runs (a library's helper
// process) comes from a thread that may hold the gate already.
// (Per thread: two threads may fork at once, one of them from inside the gate.)
thread_local bool gateTakenForFork = false;
void beforeFork() {
    gateTakenForFork = gateDepth == 0;
    if (gateTakenForFork) {
        forking.fetch_add(1, std::memory_order_acq_rel);
        pthread_mutex_lock(&gateLock);
        forking.fetch_sub(1, std::memory_order_acq_rel);
    }
    pthread_mutex_lock(&flightLock);
}
void afterForkInParent() {
    pthread_mutex_unlock(&flightLock);
    if (gateTakenForFork) pthread_mutex_unlock(&gateLock);
}
void afterForkInChild() {
    input::x11::afterForkInChild();
    input::bus::afterForkInChild();
    input::wayland::afterForkInChild();
    // Only this thread is here: the flight and its waiters stayed behind,
    // unless the flight is this thread's own.
    if (!insideCall) {
        inFlight = false;
        input::forgetSessionVariables();
    }
    waiting = 0;
    answerKnown = false;
    flights.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&flightLock);
    if (gateTakenForFork) pthread_mutex_unlock(&gateLock);
}

// Registered as the library loads, before any call: a fork made while the
// first call holds the state lock must find the handlers there already.
// (Unregistered by the C library when the plug-in is unloaded.)
struct ForkHandlers {
    ForkHandlers() { (void)pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }
    ForkHandlers(const ForkHandlers&) = delete;
    ForkHandlers& operator=(const ForkHandlers&) = delete;
};
const ForkHandlers forkHandlers;

// errno is the host's: as it was before a call, whatever the call did.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

// Given up when the plug-in is unloaded: the bus and compositor connections
// and the listener thread go with it. When the process ends from within a
// call, its thread holds the flight and nothing is given back: the process
// takes it all.
struct Sources {
    constexpr Sources() = default;
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;
    ~Sources() {
        if (!insideCall) resetInputSource();
    }
};
Sources sources;

bool sourcesLastInputTick(std::uint32_t start, int budget, std::uint32_t* tick);

// Becomes the flight, waiting (untimed: a flight ends within its budget) for
// one in progress. For resets only; calls never queue.
void takeFlight() {
    input::Hold hold(flightLock);
    while (inFlight) {
        const std::uint32_t seen = flights.load(std::memory_order_acquire);
        ++waiting;
        pthread_mutex_unlock(&flightLock);
        waitForFlight(seen, 1000);
        pthread_mutex_lock(&flightLock);
        --waiting;
    }
    inFlight = true;
}

// The sources, in the order they are asked.
input::Outcome& outcomeOf(int source) {
    return source == 0 ? input::x11::outcome() : source == 1 ? input::bus::outcome() : input::wayland::outcome();
}
constexpr const char* kSourceNames[] = {"X server", "GNOME's monitor", "compositor"};

// Under flightLock, by the flight: what changed since the last flight. A
// steady flight compares three counts.
void publishOutcomes() {
    for (int source = 0; source < 3; ++source) {
        const input::Outcome& outcome = outcomeOf(source);
        platform::InputSourceState& state = published[source];
        if (state.changes == outcome.changes() && state.source[0]) continue;
        state.source = kSourceNames[source];
        state.outcome = outcome.outcomeName();
        state.step = outcome.stepText();
        (void)std::snprintf(state.cause, sizeof state.cause, "%s", outcome.cause());
        state.changes = outcome.changes();
    }
}

void endFlight(bool known, std::uint32_t tick, bool reset) {
    bool wake = false;
    {
        input::Hold hold(flightLock);
        publishOutcomes();
        answerKnown = known;
        answerTick = tick;
        answerIsReset = reset;
        inFlight = false;
        flights.fetch_add(1, std::memory_order_release);
        wake = waiting > 0;
    }
    if (wake) wakeWaiters();
}

}  // namespace

bool lastInputTick(std::uint32_t* tick) {
    const KeepErrno keep;
    const std::uint32_t start = input::now();
    pthread_mutex_lock(&flightLock);
    const int budget = callBudget > 0 ? callBudget : input::kCallBudgetMs;
    for (bool first = true;; first = false) {
        // (The clock is read again only after a wait.)
        const auto left =
            first ? budget : static_cast<std::int32_t>(start + static_cast<std::uint32_t>(budget) - input::now());
        if (!inFlight) {
            inFlight = true;
            pthread_mutex_unlock(&flightLock);
            insideCall = true;
            input::takeSessionVariables();
            std::uint32_t found = 0;
            const bool known = sourcesLastInputTick(start, left > 0 ? left : 0, &found);
            input::forgetSessionVariables();
            insideCall = false;
            endFlight(known, found, false);
            if (known) *tick = found;
            return known;
        }
        // Another call is asking: its answer, when it comes within this call's budget.
        const std::uint32_t seen = flights.load(std::memory_order_acquire);
        ++waiting;
        bool ended = false;
        for (;;) {
            ended = flights.load(std::memory_order_acquire) != seen;
            const auto rest = static_cast<std::int32_t>(start + static_cast<std::uint32_t>(budget) - input::now());
            if (ended || rest <= 0) break;
            pthread_mutex_unlock(&flightLock);
            waitForFlight(seen, rest);
            pthread_mutex_lock(&flightLock);
        }
        --waiting;
        // A reset answers nothing: this call asks (or waits for whoever does now).
        if (ended && answerIsReset) continue;
        const bool known = ended && answerKnown;
        if (known) *tick = answerTick;
        pthread_mutex_unlock(&flightLock);
        return known;
    }
}

namespace {

bool sourcesLastInputTick(std::uint32_t start, int budget, std::uint32_t* tick) {
    // In a Wayland session the X server (Xwayland) sees only the input sent
    // to X windows: GNOME's monitor or the compositor tells, or nothing does.
    // (A source not asked says so, so that what it last said is not taken for now.)
    if (input::variable("WAYLAND_DISPLAY")) {
        input::x11::outcome().notAsked();
        input::Deadline deadline(start, budget);
        std::uint64_t idle = 0;
        if (input::bus::idleMilliseconds(deadline, &idle)) {
            input::wayland::outcome().notAsked();
            // Milliseconds before now on the tick clock, wrapping as it does.
            *tick = tickCount() - static_cast<std::uint32_t>(idle);
            return true;
        }
        // Loading the library is not waiting for a peer: its time is not the
        // compositor's (and it is loaded only once a session needs it).
        if (!input::wayland::loaded()) {
            const std::uint32_t before = input::now();
            input::wayland::load();
            deadline.extend(input::now() - before);
        }
        return input::wayland::lastInputTick(deadline, tick);
    }
    input::bus::outcome().notAsked();
    input::wayland::outcome().notAsked();
    const input::Deadline deadline(start, budget);
    return input::x11::lastInputTick(deadline, tick);
}

}  // namespace

int inputSourceStates(InputSourceState (&states)[kMaxInputSources]) {
    static_assert(kMaxInputSources >= 3, "three sources on Linux");
    input::Hold hold(flightLock);
    for (int source = 0; source < 3; ++source) {
        states[source] = published[source];
        if (!states[source].source[0]) {
            states[source].source = kSourceNames[source];
            states[source].outcome = "not asked";
        }
    }
    return 3;
}

void setInputCallBudget(int milliseconds) {
    input::Hold hold(flightLock);
    callBudget = milliseconds;
}

void resetInputSource(const InputLibraries& libraries) {
    const KeepErrno keep;
    takeFlight();
    insideCall = true;
    input::x11::reset();
    input::bus::reset();
    input::wayland::reset(libraries.wayland);
    insideCall = false;
    endFlight(false, 0, true);
}

}  // namespace korvat::platform::system

namespace korvat::platform::input {

std::uint32_t now() { return system::tickCount(); }

ForkGate::ForkGate() {
    if (system::gateDepth++ > 0) return;
    // A fork on its way goes first: it holds the gate only for the fork.
    while (system::forking.load(std::memory_order_acquire) > 0) ::poll(nullptr, 0, 1);
    pthread_mutex_lock(&system::gateLock);
}

ForkGate::~ForkGate() {
    if (--system::gateDepth == 0) pthread_mutex_unlock(&system::gateLock);
}

namespace {

// The session's variables as the flight found them at its start: every
// source asks for some, several times a call, and one pass over the
// environment costs less than one getenv each. Read and written only by the
// flight's thread, between its start and its end.
struct SessionName {
    const char* name;
    std::size_t length;
};
template <std::size_t N>
constexpr SessionName sessionName(const char (&name)[N]) {
    return {name, N - 1};
}
constexpr SessionName kSessionNames[] = {sessionName("WAYLAND_DISPLAY"), sessionName("XDG_RUNTIME_DIR"),
                                         sessionName("DBUS_SESSION_BUS_ADDRESS"), sessionName("DISPLAY"),
                                         sessionName("XAUTHORITY")};
constexpr int kSessionCount = sizeof kSessionNames / sizeof kSessionNames[0];
struct SessionVariables {
    bool taken = false;
    const char* values[kSessionCount] = {};
};
SessionVariables session;

int sessionIndex(const char* name) {
    // By the first letters, then one comparison.
    int index = -1;
    switch (name[0]) {
        case 'W': index = 0; break;
        case 'X': index = name[1] == 'D' ? 1 : 4; break;
        case 'D': index = name[1] == 'B' ? 2 : 3; break;
        default: return -1;
    }
    return std::strcmp(name, kSessionNames[index].name) == 0 ? index : -1;
}

}  // namespace

void takeSessionVariables() {
    for (const char*& value : session.values) value = nullptr;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        // Each name begins with one of three letters: most entries end here.
        if (text[0] != 'W' && text[0] != 'X' && text[0] != 'D') continue;
        for (int i = 0; i < kSessionCount; ++i) {
            const SessionName& wanted = kSessionNames[i];
            if (text[1] != wanted.name[1]) continue;
            if (std::strncmp(text, wanted.name, wanted.length) == 0 && text[wanted.length] == '=') {
                // (The first of a name, as getenv finds it.)
                if (!session.values[i]) session.values[i] = text + wanted.length + 1;
                break;
            }
        }
    }
    session.taken = true;
}

void forgetSessionVariables() { session.taken = false; }

const char* variable(const char* name) {
    const int index = session.taken ? sessionIndex(name) : -1;
    const char* value = index >= 0 ? session.values[index] : std::getenv(name);
    return value && *value ? value : nullptr;
}

bool Retry::allowed(const char* value, std::uint32_t at) const {
    if (!failed_) return true;
    if (std::strncmp(value, value_, sizeof value_ - 1) != 0) return true;
    return at - at_ >= kRetryMs;
}

void Retry::failed(const char* value) {
    std::strncpy(value_, value, sizeof value_ - 1);
    at_ = now();
    failed_ = true;
}

QuietPipe::QuietPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    // On Linux sigprocmask sets the calling thread's mask, as pthread_sigmask
    // does (which older C libraries keep in libpthread).
    sigprocmask(SIG_BLOCK, &pipe, &saved_);
}

QuietPipe::~QuietPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {}
    }
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace korvat::platform::input
