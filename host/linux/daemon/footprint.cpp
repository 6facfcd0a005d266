// An idle daemon's footprint. Starting touches code that serving never runs again (option
// and settings parsing, the mount, the C++ library's locale set-up); once the daemon
// serves, the pages of read-only file mappings go back to the system. Those that are the
// file's are dropped from this process's page tables even where other processes map them
// too (the C library, a second tavd): only what is used again comes back, on its first use.
// Pages of its own (the relocated constants) are paged out instead.
#include <malloc.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "linux_host/host.h"

namespace linux_host {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A private mapping of a file that is not writable: code and constants.
bool read_only_file_mapping(const char* perms, const char* path) {
  return path[0] == '/' && perms[1] != 'w' && perms[3] == 'p';
}

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool read_only_file = false;
  bool has_own_pages = false;  // copies of this process's (the relocated constants)
};

// A mapping whose pages are all the file's loses nothing when they are dropped, even where
// other processes map them too; one with pages of its own has them paged out instead.
void release(const Mapping& m) {
  if (!m.read_only_file) return;
  madvise(reinterpret_cast<void*>(m.start), m.end - m.start, m.has_own_pages ? MADV_PAGEOUT : MADV_DONTNEED);
}

}  // namespace

void release_startup_pages() {
  malloc_trim(0);
  std::unique_ptr<std::FILE, FileCloser> smaps(std::fopen("/proc/self/smaps", "re"));
  if (!smaps) return;
  char line[512];
  Mapping mapping;
  while (std::fgets(line, sizeof line, smaps.get())) {
    Mapping next;
    char perms[5] = {};
    char path[256] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %*s %255s", &next.start, &next.end, perms, path) >= 3) {
      release(mapping);
      next.read_only_file = read_only_file_mapping(perms, path);
      mapping = next;
    } else if (unsigned long kib = 0; std::sscanf(line, "Anonymous: %lu kB", &kib) == 1) {
      mapping.has_own_pages = kib != 0;
    }
  }
  release(mapping);
}

}  // namespace linux_host
