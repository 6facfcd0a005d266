#include "metrics_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>

#include "metrics_text.h"
#include "tav_names.h"

namespace tavd::metrics {

namespace {

constexpr uchar kAddressIp = 1;

std::string_view bytes_view(const uchar* bytes, int length, int room) {
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(std::clamp(length, 0, room))};
}

template <size_t N>
std::string_view c_text(const char (&text)[N]) {
  return {text, strnlen(text, N)};
}

void counters(Exposition& out, const tav_status_settings& s) {
  for (const tav_counter_name& c : tav_counter_names) out.single(c.metric, "counter", c.help, uint64_t{s.traffic[c.index]});
}

void interfaces(Exposition& out, const std::vector<tav_status_interface>& list) {
  struct Figure {
    const char* name;
    const char* type;
    const char* help;
    ulong tav_status_interface::*field;
  };
  static constexpr Figure kFigures[] = {
      {"tav_interface_frames_in_total", "counter", "Frames of the protocol handed to the module on the interface.",
       &tav_status_interface::frames_in},
      {"tav_interface_frames_refused_total", "counter", "Of them, frames not taken into the table.",
       &tav_status_interface::frames_refused},
      {"tav_interface_frames_out_total", "counter", "Advertisements sent on the interface.",
       &tav_status_interface::frames_out},
      {"tav_interface_neighbour_changes_total", "counter",
       "Neighbours that took the place of the one the interface lost (a cable swapped or moved).",
       &tav_status_interface::neighbour_changes},
  };
  for (const Figure& f : kFigures) {
    out.family(f.name, f.type, f.help);
    for (const auto& itf : list) out.sample(f.name, {{"interface", c_text(itf.name)}}, uint64_t{itf.*f.field});
  }
  out.family("tav_interface_neighbours", "gauge", "Neighbours in the table heard on the interface.");
  for (const auto& itf : list)
    out.sample("tav_interface_neighbours", {{"interface", c_text(itf.name)}}, uint64_t(std::max(itf.neighbours, 0)));
  out.family("tav_interface_state", "gauge",
             "1 for the interface's state in force, 0 for the others: on, waiting (for all-multicast), off.");
  for (const auto& itf : list) {
    const std::string_view in_force = tav_interface_state_name(itf.enabled);
    for (const char* state : tav_interface_state_names)
      out.sample("tav_interface_state", {{"interface", c_text(itf.name)}, {"state", state}},
                 uint64_t{in_force == state});
  }
  out.family("tav_interface_link_up", "gauge", "1 while the interface is up and has its carrier, else 0.");
  for (const auto& itf : list)
    out.sample("tav_interface_link_up", {{"interface", c_text(itf.name)}}, uint64_t{itf.up && itf.carrier});
  out.family("tav_interface_admin_up", "gauge", "1 while the interface is set up, with its carrier or not, else 0.");
  for (const auto& itf : list)
    out.sample("tav_interface_admin_up", {{"interface", c_text(itf.name)}}, uint64_t{itf.up != 0});
}

void table_and_settings(Exposition& out, const tav_status_settings& s) {
  out.single("tav_neighbours", "gauge", "Entries in the neighbour table.", uint64_t(std::max(s.entries, 0)));
  out.single("tav_neighbours_max", "gauge",
             "The most neighbours the table holds now (tav_max_neighbours, or 4 per interface by default).",
             uint64_t(std::max(s.max_neighbours, 0)));
  out.single("tav_neighbours_refused_total", "counter", "New neighbours not learnt because the table was full.",
             uint64_t{s.refused});
  out.single("tav_running", "gauge", "1 while the protocol runs (switched on, a platform set).",
             uint64_t{s.running ? 1u : 0u});
  out.single("tav_interval_seconds", "gauge", "Seconds between advertisements (tav_msg_interval).",
             uint64_t(std::max(s.interval, 0)));
  out.single("tav_hold_time_seconds", "gauge", "Hold time advertised (tav_hold_time).",
             uint64_t(std::max(s.hold_time, 0)));
}

// The device ID the module advertises: "host(serial)", or the host name, in 99 bytes.
std::string local_device_id(const tav_status_settings& s) {
  std::string id(c_text(s.hostname));
  if (s.has_serial) id.append("(").append(c_text(s.serial)).append(")");
  if (id.size() > 99) id.resize(99);
  return id;
}

void device(Exposition& out, const tav_status_settings& s) {
  out.family("tav_device_info", "gauge", "What this appliance advertises, value 1.");
  const std::string_view platform = s.has_platform ? c_text(s.platform) : std::string_view();
  out.sample("tav_device_info", {{"device_id", local_device_id(s)}, {"platform", platform}}, uint64_t{1});
}

std::string first_address(const tav_status_neighbour& n) {
  if (n.address_count <= 0) return {};
  const tav_status_address& a = n.addresses[0];
  const size_t length = std::min<size_t>(a.length, sizeof a.address);
  char text[64];
  if (a.type == kAddressIp && length >= 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a.address[0], a.address[1], a.address[2], a.address[3]);
    return text;
  }
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(text, sizeof text, "%02x", a.address[i]);
    hex += text;
  }
  return hex;
}

std::string capability_names(ulong capabilities) {
  std::string names;
  for (const auto& [bit, name] : tav_capability_names)
    if (capabilities & bit) names.append(names.empty() ? "" : ",").append(name);
  return names;
}

std::string native_vlan(const tav_status_neighbour& n) { return n.native_vlan ? std::to_string(n.native_vlan) : ""; }

const char* duplex_name(ushort duplex) {
  const char* name = tav_duplex_name(duplex);
  return name ? name : "";
}

std::string_view local_port(const std::vector<tav_status_interface>& list, const tav_status_neighbour& n) {
  for (const auto& itf : list)
    if (itf.ifindex == n.ifindex) return c_text(itf.advertised_name);
  return {};
}

// The device ID with the NUL that may end it, which the views leave out: "host" and "host"
// with a NUL are two neighbours, and two series.
std::string device_id(const tav_status_neighbour& n) {
  std::string id(bytes_view(n.device_id, n.device_id_len, TAV_STATUS_ID_MAX));
  if (n.device_id_terminated) id += '\0';
  return id;
}

// The series that change at every scrape, shown on request (Snapshot::neighbour_times).
struct NeighbourTimes {
  Exposition seconds_left, last_change;
  NeighbourTimes() {
    seconds_left.family("tav_neighbour_seconds_left", "gauge", "Seconds until the neighbour's entry ages out.");
    last_change.family("tav_neighbour_last_change_time_seconds", "gauge",
                       "Unix time the neighbour was learnt or what it advertises last changed.");
  }
  void add(std::string_view local_id, std::string_view local_if, std::string_view id, std::string_view port,
           const tav_status_neighbour& n, int64_t now) {
    seconds_left.sample("tav_neighbour_seconds_left",
                        {{"local_device_id", local_id}, {"interface", local_if}, {"device_id", id}, {"port", port}},
                        uint64_t(std::max(n.seconds_left, 0L)));
    last_change.sample("tav_neighbour_last_change_time_seconds",
                       {{"local_device_id", local_id}, {"interface", local_if}, {"device_id", id}, {"port", port}},
                       uint64_t(std::max<int64_t>(now - std::max(n.seconds_since_change, 0L), 0)));
  }
};

// Two neighbours whose identifying labels read alike once escaped and cut would make one
// series twice, which a scrape refuses: the later ones are left out, and counted.
void neighbours(Exposition& out, const Snapshot& snapshot) {
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  const std::string local_id = local_device_id(snapshot.settings);
  NeighbourTimes times;
  out.family("tav_neighbour_info", "gauge",
             "One series per neighbour in the table, value 1; local_device_id is this appliance's own.");
  uint64_t dropped = 0;
  for (const auto& n : snapshot.neighbours) {
    const std::string_view local_if = c_text(n.local_if);
    const std::string id = device_id(n);
    const std::string_view port = bytes_view(n.port, n.port_len, TAV_PORT_ID_MAX);
    if (!seen.emplace(label_value(local_if), label_value(id), label_value(port)).second) {
      ++dropped;
      continue;
    }
    out.sample("tav_neighbour_info",
               {{"local_device_id", local_id},
                {"interface", local_if},
                {"local_port", local_port(snapshot.interfaces, n)},
                {"device_id", id},
                {"port", port},
                {"address", first_address(n)},
                {"platform", bytes_view(n.platform, n.platform_len, TAV_PLATFORM_MAX)},
                {"capabilities", capability_names(n.capabilities)},
                {"native_vlan", native_vlan(n)},
                {"duplex", duplex_name(n.duplex)}},
               uint64_t{1});
    if (snapshot.neighbour_times)
      times.add(local_id, local_if, id, port, n, snapshot.taken_at);
  }
  out.single("tav_neighbour_series_dropped", "gauge",
             "Neighbours left out because their labels, once escaped and cut, repeat another's.", dropped);
  if (!snapshot.neighbour_times) return;
  out.append(times.seconds_left.text());
  out.append(times.last_change.text());
}

void daemon(Exposition& out, const Snapshot& s) {
  out.single("tavd_frames_received_total", "counter", "Frames handed to the module's receive hook.",
             uint64_t{s.host.frames_received});
  out.single("tavd_frames_dropped_total", "counter",
             "Frames the packet socket dropped for want of room in its ring, and frames taken off the "
             "socket but not handed on.",
             uint64_t{s.host.frames_dropped});
  out.single("tavd_ring_freezes_total", "counter",
             "Times a receive ring froze because every block was full (its lost frames are among the dropped).",
             uint64_t{s.host.ring_freezes});
  out.single("tavd_frames_sent_total", "counter", "Frames sent.", uint64_t{s.host.frames_sent});
  out.single("tavd_send_errors_total", "counter", "Frames the kernel refused to send.", uint64_t{s.host.send_errors});
  out.single("tavd_timer_passes_total", "counter", "Passes of the timer loop.", uint64_t{s.host.timer_passes});
  out.single("tavd_timer_late_max_seconds", "gauge",
             "How long after its tick a timer pass started, at worst (since the start or SIGUSR1).",
             static_cast<double>(s.host.timer_late_max_us) / 1e6);
  out.single("tavd_netlink_resyncs_total", "counter", "Resyncs after lost rtnetlink events.",
             uint64_t{s.host.netlink_resyncs});
  out.single("tavd_metrics_scrapes_total", "counter", "Scrapes answered before this one.", s.scrapes);
  out.family("tavd_build_info", "gauge", "The daemon's version, value 1.");
  out.sample("tavd_build_info", {{"version", s.version}}, uint64_t{1});
  out.single("process_resident_memory_bytes", "gauge", "Resident memory.", s.process.resident_bytes);
  out.single("process_virtual_memory_bytes", "gauge", "Virtual memory.", s.process.virtual_bytes);
  out.single("process_cpu_seconds_total", "counter", "User and system CPU time.", s.process.cpu_seconds);
  out.single("process_start_time_seconds", "gauge", "Unix time the daemon started serving metrics.",
             s.start_time);
}

}  // namespace

std::string format_metrics(const Snapshot& snapshot) {
  Exposition out;
  if (snapshot.module_running) {
    const tav_status_settings& s = snapshot.settings;
    counters(out, s);
    interfaces(out, snapshot.interfaces);
    table_and_settings(out, s);
    device(out, s);
    neighbours(out, snapshot);
  }
  out.single("tav_module_loaded", "gauge", "1 while the module answers.", uint64_t{snapshot.module_running});
  daemon(out, snapshot);
  return out.take();
}

}  // namespace tavd::metrics
