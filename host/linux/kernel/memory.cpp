// Heap and user copies: the C library's, without fault injection.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/memory.h"
#include "host/uaccess.h"
#include "linux_host.h"
#include "user_capture.h"

namespace {

// The last large block freed (a report's buffer, rebuilt at every open) is kept for the
// next large one that it fits closely, so that a report read over and over maps and
// faults no fresh memory. One block at most: what it keeps resident is what the largest
// recent report touched of it.
std::atomic<void*> kept_block{nullptr};

}  // namespace

void* kmalloc(size_t size, gfp_t) {
  if (size >= linux_host::kMappedBlock) {
    if (void* kept = kept_block.exchange(nullptr)) {
      if (linux_host::fits_closely(malloc_usable_size(kept), size)) return kept;
      std::free(kept);
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* kzalloc(size_t size, gfp_t) { return std::calloc(1, size == 0 ? 1 : size); }

void kfree(const void* block) {
  void* freed = const_cast<void*>(block);
  if (freed && malloc_usable_size(freed) >= linux_host::kMappedBlock) freed = kept_block.exchange(freed);
  std::free(freed);
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
  if (unsigned long not_copied = 0; linux_host::Capture::copy(to, from, n, not_copied)) return not_copied;
  if (n) std::memcpy(to, from, n);
  return 0;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
  if (n) std::memcpy(to, from, n);
  return 0;
}
