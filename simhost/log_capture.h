// Captures the plug-in's diagnostic lines as the system delivers them: on
// Windows the real OutputDebugStringA (a vectored exception handler sees each
// DBG_PRINTEXCEPTION_C), elsewhere standard error redirected into a file.
#pragma once

#include <string>
#include <vector>

namespace simhost {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, in order, without the sink's line ends.
    std::vector<std::string> lines();
    void clear();

private:
    struct State;
    State* state_;
};

}  // namespace simhost
