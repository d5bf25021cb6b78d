/*
 * Collects debug output strings by watching the exception that OutputDebugStringA raises. The
 * handler has no context argument, so it appends to the lines of the capture that activeLines
 * points to, the one constructed last. One mutex guards both that pointer and the lines, because
 * output may come from other threads.
 */
#include <windows.h>

#include <cstring>
#include <mutex>

#include "simhost/log_capture.h"

namespace simhost {
namespace {

std::mutex captureMutex;
std::vector<std::string>* activeLines = nullptr;

LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        std::size_t length = static_cast<std::size_t>(record->ExceptionInformation[0]);
        std::lock_guard<std::mutex> lock(captureMutex);
        if (activeLines && text) {
            // The count includes the terminating NUL.
            std::size_t n = length ? length - 1 : std::strlen(text);
            // A count of 6 for "hello" gives n = 5; strnlen stops sooner at an earlier NUL.
            activeLines->emplace_back(text, strnlen(text, n));
        }
    }
    // The exception is only observed, so other handlers still get it.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

struct LogCapture::State {
    std::vector<std::string> lines;
    PVOID handler = nullptr;
};

LogCapture::LogCapture() : state_(new State) {
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        activeLines = &state_->lines;
    }
    state_->handler = AddVectoredExceptionHandler(1, onException);
}

LogCapture::~LogCapture() {
    if (state_->handler) RemoveVectoredExceptionHandler(state_->handler);
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        // A capture created later may have taken over the pointer; only its own entry is cleared,
        // before the state is deleted.
        if (activeLines == &state_->lines) activeLines = nullptr;
    }
    delete state_;
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard<std::mutex> lock(captureMutex);
    return state_->lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(captureMutex);
    state_->lines.clear();
}

}  // namespace simhost
