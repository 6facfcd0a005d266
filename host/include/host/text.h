// Text helpers the C library does not have.
#pragma once

#include "host/types.h"

// Parses an unsigned number as the kernel does: base 0 picks 16 after "0x", 8 after "0",
// else 10; stops at the first character that is no digit of the base; skips nothing.
// Reads at most `max` characters (stops earlier at a NUL).
ulong simple_strtoul(const char* cp, char** endp, unsigned int base);
ulong simple_strntoul(const char* cp, size_t max, unsigned int base);
