// The module's views as tavd's own threads (control, metrics) copy them: each copy in a
// module context of its own (linux_host::in_module), the lists whole whatever their length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "linux_host/host.h"
#include "tav_status.h"

namespace tavd {

// The settings, the table's figures and the counters; false while the module is not loaded.
inline bool copy_settings(tav_status_settings& out) {
  return linux_host::in_module([&] { return tav_status_settings_get(&out); }) == 0;
}

// A list view (tav_status_neighbours, tav_status_interfaces) copied into room for `room`
// items at first. The view says how many there are: a list that grew between the sizing
// and the copy is copied again into room for them all, a few times at most. The record
// lock is not held while room is made. Throws std::bad_alloc.
template <typename Item>
std::vector<Item> copy_list(int (*view)(Item* out, int room), size_t room) {
  std::vector<Item> items(std::max<size_t>(room, 1));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int total = linux_host::in_module([&] { return view(items.data(), static_cast<int>(items.size())); });
    if (total <= static_cast<int>(items.size())) {
      items.resize(static_cast<size_t>(std::max(total, 0)));
      return items;
    }
    items.clear();  // nothing of it is kept: the next copy starts afresh
    items.resize(static_cast<size_t>(total) + 16);
  }
  return items;  // still growing: the room that was filled
}

}  // namespace tavd
