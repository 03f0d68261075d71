// Stack-pointer probes for 32-bit x86 calls (GCC/Clang inline assembly).
#ifndef PAVISTO_TESTS_WINDOWS_STACK_PROBE_H
#define PAVISTO_TESTS_WINDOWS_STACK_PROBE_H

#include <cstdint>

// Reads esp into an std::uintptr_t variable, in the frame of the caller.
#define PAVISTO_READ_STACK_POINTER(variable) __asm__ __volatile__("movl %%esp, %0" : "=r"(variable))

extern "C" {
// Pushes words[count - 1] ... words[0] (so words[0] is the first argument),
// calls function, and stores in *removed the number of bytes the function took
// off the stack on return: 4 x count for a __stdcall function, 0 for a C-
// convention one. The stack is put back either way. When floatResult is not
// null the function returns a float (on the x87 stack), stored there.
// Returns eax.
std::uint32_t PavistoCallAndMeasure(const void* function, const std::uint32_t* words,
                                    std::uint32_t count, std::uint32_t* removed,
                                    float* floatResult);
}

#endif
