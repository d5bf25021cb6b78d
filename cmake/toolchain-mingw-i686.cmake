# 32-bit Windows (the x86 edition), cross-compiled with MinGW-w64; tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
# 32-bit Windows promises a callee only a 4-byte-aligned stack, and a host may
# call in with just that. Told so, the compiler realigns the stack in every
# function that keeps SSE values there or calls out, instead of trusting 16.
set(CMAKE_C_FLAGS_INIT -mincoming-stack-boundary=2)
set(CMAKE_CXX_FLAGS_INIT -mincoming-stack-boundary=2)
