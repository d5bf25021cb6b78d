# 32-bit ARM Linux (ARMv7, hard-float), cross-compiled with clang; tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(_KORVAT_TRIPLET arm-linux-gnueabihf)
set(_KORVAT_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-toolchain.cmake)
