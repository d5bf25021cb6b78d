// Raising exceptions in the host program.
#pragma once

#include <exception>

namespace korvat {

// Creates an instance of the named host class (a RuntimeException when the
// host has no such class), sets "Message" (UTF-8) and "ErrorNumber" 0, raises
// it, and gives back both references. The exception takes effect when the
// plug-in's function returns to the host; nothing is reported to the caller.
void raiseHostException(const char* className, const char* message);

// Raises the host exception that fits a caught standard exception.
void translateStdException(const std::exception& caught);

// The guard's catch-all clause: logs (while debugging) and raises a RuntimeException.
void raiseUnnamedException();

}  // namespace korvat
