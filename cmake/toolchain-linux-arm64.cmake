# 64-bit ARM Linux (AArch64), cross-compiled with clang; tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_KORVAT_TRIPLET aarch64-linux-gnu)
set(_KORVAT_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-toolchain.cmake)
