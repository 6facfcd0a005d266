// Copies between the module and a caller's buffer. Both return the number of bytes
// NOT copied: 0 means success.
#pragma once

#include "host/types.h"

unsigned long copy_to_user(void* to, const void* from, unsigned long n);
unsigned long copy_from_user(void* to, const void* from, unsigned long n);
