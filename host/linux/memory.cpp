// Heap and user copies: the C library's, without fault injection.
#include <cstdlib>
#include <cstring>

#include "host/memory.h"
#include "host/uaccess.h"
#include "user_capture.h"

void* kmalloc(size_t size, gfp_t) { return std::malloc(size == 0 ? 1 : size); }

void* kzalloc(size_t size, gfp_t) { return std::calloc(1, size == 0 ? 1 : size); }

void kfree(const void* block) { std::free(const_cast<void*>(block)); }

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
  if (unsigned long not_copied = 0; linux_host::Capture::copy(to, from, n, not_copied)) return not_copied;
  if (n) std::memcpy(to, from, n);
  return 0;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
  if (n) std::memcpy(to, from, n);
  return 0;
}
