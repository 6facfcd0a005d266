#include "metrics_snapshot.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tavd::metrics {

namespace {

// The views return how many there are; a list that grew between the sizing and the copy
// is copied again into more room, a few times at most.
template <typename View, typename Copy>
std::vector<View> copy_all(size_t room, Copy copy) {
  std::vector<View> items(std::max<size_t>(room, 1));
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int total = copy(items.data(), static_cast<int>(items.size()));
    if (total <= static_cast<int>(items.size())) {
      items.resize(static_cast<size_t>(std::max(total, 0)));
      return items;
    }
    items.resize(static_cast<size_t>(total) + 16);
  }
  return items;  // still growing: the room that was filled
}

ProcessFigures process_figures() {
  ProcessFigures figures;
  unsigned long long size_pages = 0, resident_pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%llu %llu", &size_pages, &resident_pages) != 2) size_pages = resident_pages = 0;
    std::fclose(statm);
  }
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  figures.resident_bytes = resident_pages * page;
  figures.virtual_bytes = size_pages * page;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    figures.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return figures;
}

}  // namespace

Snapshot take_snapshot() {
  Snapshot snapshot;
  snapshot.module_running = tav_status_settings_get(&snapshot.settings) == 0;
  if (snapshot.module_running) {
    snapshot.interfaces = copy_all<tav_status_interface>(16, tav_status_interfaces);
    const auto room = static_cast<size_t>(std::max(snapshot.settings.max_neighbours, snapshot.settings.entries));
    snapshot.neighbours = copy_all<tav_status_neighbour>(room, tav_status_neighbours);
  }
  snapshot.host = linux_host::stats();
  snapshot.process = process_figures();
  return snapshot;
}

}  // namespace tavd::metrics
