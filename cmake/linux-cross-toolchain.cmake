# What both ARM Linux toolchains share: clang-14 for the target triplet
# (_KORVAT_TRIPLET, set by the toolchain file that includes this one) with
# lld, on Debian's cross C and C++ libraries (no --sysroot: clang finds them
# under /usr/<triplet> and /usr/lib/gcc-cross), and qemu-user to run the
# programs on that system root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${_KORVAT_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${_KORVAT_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${_KORVAT_TRIPLET})
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -fuse-ld=lld)
endforeach()
# The target's binutils are not installed (their package drags in the cross
# compiler): LLVM's tools write every architecture, and the native objdump
# reads any ELF file's headers, in the format the scenario tests parse.
set(CMAKE_OBJCOPY llvm-objcopy-14)
set(CMAKE_OBJDUMP /usr/bin/objdump CACHE FILEPATH "objdump for the scenario tests and the notices")
set(CMAKE_STRIP llvm-strip-14)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_FIND_ROOT_PATH /usr/${_KORVAT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The loader searches /lib first, so that it takes the cross packages' C library
# (under -L) even where the same architecture's multiarch libc6 is installed
# too (for its iconv modules, which the cross packages lack).
set(CMAKE_CROSSCOMPILING_EMULATOR ${_KORVAT_QEMU} -L /usr/${_KORVAT_TRIPLET} -E LD_LIBRARY_PATH=/lib)
# Debian's GoogleTest libraries are for its own architectures only.
set(KORVAT_GOOGLETEST_FROM_SOURCE ON)
