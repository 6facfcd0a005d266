// What one scrape shows: the module's views and the daemon's figures, copied out at once
// so that formatting holds no module lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "linux_host/host.h"
#include "tav_status.h"

namespace tavd::metrics {

struct ProcessFigures {
  uint64_t resident_bytes = 0;
  uint64_t virtual_bytes = 0;
  double cpu_seconds = 0;
};

struct Snapshot {
  bool module_running = false;  // the settings view answered
  tav_status_settings settings{};
  std::vector<tav_status_interface> interfaces;
  std::vector<tav_status_neighbour> neighbours;
  linux_host::Stats host{};
  ProcessFigures process{};
  std::string_view version;  // the daemon's
  double start_time = 0;     // Unix time the daemon started serving metrics
  uint64_t scrapes = 0;      // answered before this one
  int64_t taken_at = 0;      // Unix time of the copy
  bool neighbour_times = false;  // the per-neighbour series that change at every scrape
};

// Whether the snapshots show tav_neighbour_seconds_left and the last change times (tavd
// --metrics-neighbour-times): two series more per neighbour, off by default.
void show_neighbour_times(bool on);

// Copies the module's views and reads this process's figures. Throws std::bad_alloc.
Snapshot take_snapshot();

}  // namespace tavd::metrics
