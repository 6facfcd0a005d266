// Heap memory. Every allocation may fail; callers check for null.
#pragma once

#include "host/types.h"

inline constexpr gfp_t GFP_ATOMIC = 0x20;  // never sleeps: timer, receive and spin-locked contexts
inline constexpr gfp_t GFP_KERNEL = 0xd0;  // may sleep: process context

void* kmalloc(size_t size, gfp_t flags);
void* kzalloc(size_t size, gfp_t flags);
void kfree(const void* block);  // null is allowed
