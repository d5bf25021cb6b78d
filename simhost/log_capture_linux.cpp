/*
 * Redirects file descriptor 2 into a temporary file, so that whatever is written to standard error
 * can be read back as lines. The constructor keeps a duplicate of the real descriptor, and the
 * destructor puts it back. When no temporary file can be made, nothing is redirected and lines()
 * stays empty.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "simhost/log_capture.h"

// Sanitizer reports must still reach the terminal while standard error is captured.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace simhost {

struct LogCapture::State {
    int savedStderr = -1;
    std::FILE* file = nullptr;
};

LogCapture::LogCapture() : state_(new State) {
    std::fflush(stderr);
    state_->file = std::tmpfile();
    if (!state_->file) return;
    state_->savedStderr = ::dup(2);
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(state_->savedStderr)));
    ::dup2(::fileno(state_->file), 2);
}

LogCapture::~LogCapture() {
    if (state_->savedStderr >= 0) {
        std::fflush(stderr);
        ::dup2(state_->savedStderr, 2);
        if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t{2}));
        ::close(state_->savedStderr);
    }
    if (state_->file) std::fclose(state_->file);
    delete state_;
}

std::vector<std::string> LogCapture::lines() {
    std::vector<std::string> result;
    if (!state_->file) return result;
    std::fflush(stderr);
    int fd = ::fileno(state_->file);
    // Descriptor 2 shares its offset with the file's own, so the current position is the number of
    // bytes written so far. Reading with pread leaves that offset alone, and later output still
    // appends.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    std::string text(static_cast<std::size_t>(end > 0 ? end : 0), '\0');
    ssize_t got = text.empty() ? 0 : ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            result.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    // A last line without its newline yet is reported too.
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

void LogCapture::clear() {
    if (!state_->file) return;
    std::fflush(stderr);
    int fd = ::fileno(state_->file);
    // Without the seek, the next write would land at the old offset and leave a gap of zero bytes
    // before it.
    if (::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
}

}  // namespace simhost
