#include "metrics_snapshot.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>

#include "module_views.h"

namespace tavd::metrics {

namespace {

std::atomic<bool> neighbour_times_shown{false};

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

void show_neighbour_times(bool on) { neighbour_times_shown.store(on); }

Snapshot take_snapshot() {
  Snapshot snapshot;
  snapshot.neighbour_times = neighbour_times_shown.load();
  snapshot.taken_at = static_cast<int64_t>(std::time(nullptr));
  snapshot.module_running = copy_settings(snapshot.settings);
  if (snapshot.module_running) {
    snapshot.interfaces = copy_list(tav_status_interfaces, 16);
    const auto room = static_cast<size_t>(std::max(snapshot.settings.max_neighbours, snapshot.settings.entries));
    snapshot.neighbours = copy_list(tav_status_neighbours, room);
  }
  snapshot.host = linux_host::stats();
  snapshot.process = process_figures();
  return snapshot;
}

}  // namespace tavd::metrics
