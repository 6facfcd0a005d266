// An idle daemon's footprint. Starting touches code that serving never runs again (option
// and settings parsing, the mount, the C++ library's locale set-up); once the daemon
// serves, the pages of read-only file mappings go back to the system. Pages that other
// processes map too stay where they are, and the ones still needed come back on their
// first use.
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

}  // namespace

void release_startup_pages() {
  malloc_trim(0);
  std::unique_ptr<std::FILE, FileCloser> maps(std::fopen("/proc/self/maps", "re"));
  if (!maps) return;
  char line[512];
  while (std::fgets(line, sizeof line, maps.get())) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    char path[256] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %*s %255s", &start, &end, perms, path) < 3)
      continue;
    if (read_only_file_mapping(perms, path))
      madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

}  // namespace linux_host
