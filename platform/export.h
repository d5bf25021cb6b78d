/*
 * Exports marked declarations from the built library.
 */
#pragma once

#if defined(_WIN32)
#define KORVAT_EXPORT __declspec(dllexport)
#else
/* Still exports under -fvisibility=hidden. */
#define KORVAT_EXPORT __attribute__((visibility("default")))
#endif
