#include "tests/support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace korvat::testing {
namespace {

pid_t forkAndRun(const std::vector<std::string>& arguments, char* const* environment,
                 const std::vector<ChildDescriptor>& descriptors) {
    if (arguments.empty()) return -1;
    const std::string path = programOnPath(arguments[0]);
    if (path.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child tells why its exec failed on this pipe; it closes unwritten
    // when the exec succeeds. Kept above the descriptors the child sets.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) return -1;
    for (int& end : failure) {
        if (end > 2) continue;
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
        ::close(end);
        end = moved;
    }
    if (failure[0] < 0 || failure[1] < 0) {
        for (int end : failure)
            if (end >= 0) ::close(end);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child of a threaded process: only async-signal-safe calls until the exec.
        ::close(failure[0]);
        // A parent that died before the request leaves us with another one,
        // and no signal ever comes: then the program is never run.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        bool set = true;
        for (const ChildDescriptor& d : descriptors) {
            if (d.source == ChildDescriptor::kClosed) {
                ::close(d.target);
            } else if (d.source == ChildDescriptor::kNull) {
                const int null = ::open("/dev/null", O_RDWR);
                set = set && null >= 0 && (null == d.target || ::dup2(null, d.target) == d.target);
                if (null >= 0 && null != d.target) ::close(null);
            } else if (d.source == d.target) {
                set = set && ::fcntl(d.target, F_SETFD, 0) == 0;
            } else {
                set = set && ::dup2(d.source, d.target) == d.target;
            }
        }
        if (set) ::execve(path.c_str(), argv.data(), environment);
        const int error = set ? errno : EBADF;
        ssize_t ignored = ::write(failure[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(failure[1]);
    if (pid < 0) {
        ::close(failure[0]);
        return -1;
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    ::close(failure[0]);
    if (got != 0) {
        exitStatusOf(pid);
        return -1;
    }
    return pid;
}

// The thread that starts the children of the other threads: it lives as
// long as the process. One per process: a child after fork, which has none
// of its parent's threads, makes its own.
class Starter {
public:
    pid_t run(const std::function<pid_t()>& job) {
        const std::lock_guard<std::mutex> one(requests_);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        job_ = &job;
        changed_.notify_all();
        changed_.wait(lock, [&] { return job_ == nullptr; });
        return result_;
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return job_ != nullptr; });
            result_ = (*job_)();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex requests_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<pid_t()>* job_ = nullptr;
    pid_t result_ = -1;
    std::thread thread_;
};

Starter& starter() {
    // Never destroyed: its thread runs until the process ends, and the
    // children it started end with it.
    static std::mutex guard;
    static Starter* current = nullptr;
    static pid_t owner = -1;
    const std::lock_guard<std::mutex> held(guard);
    if (!current || owner != ::getpid()) {
        current = new Starter;  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the process
        owner = ::getpid();
    }
    return *current;
}

}  // namespace

std::string programOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= directories.size()) {
        std::size_t end = directories.find(':', at);
        if (end == std::string::npos) end = directories.size();
        const std::string candidate = directories.substr(at, end - at) + "/" + program;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

void endChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    exitStatusOf(pid);
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runToEnd(const std::vector<std::string>& arguments, char* const* environment,
             const std::vector<ChildDescriptor>& descriptors) {
    const pid_t pid = spawnTiedToUs(arguments, environment, descriptors);
    return pid < 0 ? -1 : exitStatusOf(pid);
}

pid_t spawnTiedToUs(const std::vector<std::string>& arguments, char* const* environment,
                    const std::vector<ChildDescriptor>& descriptors) {
    // The main thread ends only with the process.
    if (::gettid() == ::getpid()) return forkAndRun(arguments, environment, descriptors);
    return starter().run([&] { return forkAndRun(arguments, environment, descriptors); });
}

}  // namespace korvat::testing
