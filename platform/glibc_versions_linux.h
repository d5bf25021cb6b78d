// Included first by the Linux sources that load libraries at run time. Since
// glibc 2.34 the dynamic loader's functions live in libc itself under a new
// version, which a plain link takes; a library that needs it does not load on
// older systems. The functions have been in glibc since its first release for
// each processor under the older versions named here, with the same
// behaviour, so every reference is bound to those.
#pragma once

#if defined(__x86_64__)
#define KORVAT_GLIBC_LOADER_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define KORVAT_GLIBC_LOADER_VERSION "GLIBC_2.17"
#elif defined(__arm__)
#define KORVAT_GLIBC_LOADER_VERSION "GLIBC_2.4"
#elif defined(__i386__)
#define KORVAT_GLIBC_LOADER_VERSION "GLIBC_2.0"
#define KORVAT_GLIBC_DLOPEN_VERSION "GLIBC_2.1"
#else
#error "name the first glibc version of the loader's functions on this processor"
#endif
#ifndef KORVAT_GLIBC_DLOPEN_VERSION
#define KORVAT_GLIBC_DLOPEN_VERSION KORVAT_GLIBC_LOADER_VERSION
#endif

__asm__(".symver dlopen, dlopen@" KORVAT_GLIBC_DLOPEN_VERSION);
__asm__(".symver dlsym, dlsym@" KORVAT_GLIBC_LOADER_VERSION);
__asm__(".symver dlclose, dlclose@" KORVAT_GLIBC_LOADER_VERSION);
__asm__(".symver dlerror, dlerror@" KORVAT_GLIBC_LOADER_VERSION);
