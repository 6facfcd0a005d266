// A scrape's snapshot as Prometheus exposition text. The metric names and labels:
//   tav_<counter>_total                the traffic report's twelve counters (tav_names.h)
//   tav_interface_frames_{in,refused,out}_total{interface}, tav_interface_neighbours{interface}
//   tav_interface_state{interface,state} 1 for the state in force, tav_interface_link_up{interface}
//   tav_neighbours, tav_neighbours_max, tav_neighbours_refused_total
//   tav_running, tav_interval_seconds, tav_hold_time_seconds
//   tav_device_info{device_id,platform}  what this appliance advertises
//   tav_neighbour_info{local_device_id,interface,local_port,device_id,port,address,platform,
//                      capabilities,native_vlan,duplex} 1
//   with Snapshot::neighbour_times: tav_neighbour_seconds_left and
//   tav_neighbour_last_change_time_seconds{local_device_id,interface,device_id,port}
//   tav_neighbour_series_dropped       neighbours whose labels repeat an earlier one's
//   Label values go through label_value(): escaped, valid UTF-8, at most kLabelValueMax bytes.
//   tavd_* (the host's figures), tavd_build_info{version}, process_*
#pragma once

#include <string>

#include "metrics_snapshot.h"
#include "metrics_text.h"  // label_value(): how any bytes are written as a label value

namespace tavd::metrics {

// Throws std::bad_alloc.
std::string format_metrics(const Snapshot& snapshot);

}  // namespace tavd::metrics
