// Heap, user copies and their fault injection.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/memory.h"
#include "host/uaccess.h"
#include "sim_host.h"

namespace sim {

namespace {

void* track(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) return nullptr;
  auto& h = host();
  std::lock_guard lock(h.memory_mutex);
  h.blocks.emplace(block, size);
  ++h.allocations_made;
  return block;
}

}  // namespace

void* host_alloc(size_t size) { return track(size); }

void watch_alloc(std::function<void(size_t size)> watch) { host().alloc_watch = std::move(watch); }

void fail_alloc_after(long n) { host().alloc_fault.arm(n); }
void fail_copy_after(long n) { host().copy_fault.arm(n); }

long allocations_outstanding() {
  auto& h = host();
  std::lock_guard lock(h.memory_mutex);
  return static_cast<long>(h.blocks.size());
}

size_t bytes_outstanding() {
  auto& h = host();
  std::lock_guard lock(h.memory_mutex);
  size_t total = 0;
  for (const auto& [block, size] : h.blocks) total += size;
  return total;
}

long allocations_made() {
  auto& h = host();
  std::lock_guard lock(h.memory_mutex);
  return h.allocations_made;
}

}  // namespace sim

void* kmalloc(size_t size, gfp_t) {
  if (sim::host().alloc_watch) sim::host().alloc_watch(size);
  if (sim::host().alloc_fault.should_fail()) return nullptr;
  return sim::track(size);
}

void* kzalloc(size_t size, gfp_t flags) {
  void* block = kmalloc(size, flags);
  if (block) std::memset(block, 0, size);
  return block;
}

void kfree(const void* block) {
  if (!block) return;
  auto& h = sim::host();
  {
    std::lock_guard lock(h.memory_mutex);
    if (h.blocks.erase(block) == 0) {
      std::fprintf(stderr, "sim host: kfree of a block it never gave out: %p\n", block);
      std::abort();
    }
  }
  std::free(const_cast<void*>(block));
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
  if (sim::host().copy_fault.should_fail()) return n;
  if (n) std::memcpy(to, from, n);
  return 0;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
  if (sim::host().copy_fault.should_fail()) return n;
  if (n) std::memcpy(to, from, n);
  return 0;
}
