// Calls into code the way a 32-bit Windows caller may: its calling convention
// promises the callee a 4-byte-aligned stack and no more, so the stack pointer
// may sit 4, 8 or 12 bytes past a 16-byte boundary at the call. 32-bit x86
// only (Linux and Windows alike).
#pragma once

#include <cstdint>
#include <vector>

#if !defined(__i386__)
#error "misaligned calls are a 32-bit x86 matter"
#endif

namespace korvat::testing {

extern "C" {
// Calls `function` (cdecl) with `count` argument words, the stack pointer at
// the call instruction `offset` (0, 4, 8 or 12) bytes past a 16-byte boundary;
// returns edx:eax. The caller's stack is restored whatever the callee pops.
std::uint64_t korvatMisalignedCall(std::uintptr_t function, const std::uint32_t* words, std::uint32_t count,
                                   std::uint32_t offset) __asm__("korvat_misaligned_call");
// A callee that returns the stack pointer as it was just before its call.
std::uintptr_t korvatStackAtCall() __asm__("korvat_stack_at_call");
}

inline std::uint64_t misalignedCall(std::uintptr_t function, const std::vector<std::uint32_t>& words,
                                    std::uint32_t offset) {
    return korvatMisalignedCall(function, words.data(), static_cast<std::uint32_t>(words.size()), offset);
}

template <typename Function>
std::uintptr_t address(Function* function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

}  // namespace korvat::testing
