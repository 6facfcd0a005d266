#include "control_views.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "linux_host/host.h"
#include "module_views.h"
#include "setting_names.h"
#include "utf8.h"

namespace tavd {

namespace {

constexpr uchar kAddressIp = 1;
constexpr uchar kAddressClns = 8;

std::string_view bytes_view(const uchar* bytes, int length, int room) {
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(std::clamp(length, 0, room))};
}

template <size_t N>
std::string_view bytes_view(const uchar (&bytes)[N], int length) {
  return bytes_view(bytes, length, static_cast<int>(N));
}

// A NUL-terminated setting text held in a fixed buffer.
template <size_t N>
std::string c_text(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

std::string mac_text(const uchar (&mac)[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

std::string ipv4_text(const uchar* address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  return text;
}

Json address_json(const tav_status_address& a) {
  const std::string_view bytes = bytes_view(a.address, a.length);
  if (a.type == kAddressIp && bytes.size() >= 4) return {{"family", "ip"}, {"address", ipv4_text(a.address)}};
  if (a.type == kAddressClns) return {{"family", "clns"}, {"address", tav_text::to_hex(bytes)}};
  return {{"family", a.type}, {"address", tav_text::to_hex(bytes)}};
}

Json hello_json(const tav_status_hello& h) {
  const std::string_view oui(reinterpret_cast<const char*>(h.oui), sizeof h.oui);
  return {{"oui", tav_text::to_hex(oui)},
          {"protocol_id", h.protocol_id},
          {"payload_length", h.payload_len},
          {"payload", tav_text::to_hex(bytes_view(h.payload, h.payload_len))}};
}

Json duplex_json(ushort duplex) {
  const char* name = tav_duplex_name(duplex);
  return name ? Json(name) : Json(nullptr);
}

Json list_json(auto&& items, int count, int room, auto&& one) {
  Json list = Json::array();
  for (int i = 0; i < std::clamp(count, 0, room); ++i) list.push_back(one(items[i]));
  return list;
}

const char* port_kind_name(InterfaceAttributes kind) {
  if (kind == InlineLANPort) return "inline-lan";
  if (kind == InlineWANPort) return "inline-wan";
  return "normal";
}

Json interface_json(const tav_status_interface& itf) {
  Json address = nullptr;
  if (itf.has_address) address = ipv4_text(reinterpret_cast<const uchar*>(&itf.address));
  return {{"name", c_text(itf.name)},
          {"advertised_name", c_text(itf.advertised_name)},
          {"ifindex", itf.ifindex},
          {"state", tav_interface_state_name(itf.enabled)},
          {"up", itf.up != 0},
          {"carrier", itf.carrier != 0},
          {"address", address},
          {"port_kind", port_kind_name(itf.port_kind)},
          {"neighbours", itf.neighbours},
          {"frames_in", itf.frames_in},
          {"frames_refused", itf.frames_refused},
          {"frames_out", itf.frames_out}};
}

Json interfaces_json() {
  Json list = Json::array();
  for (const auto& itf : copy_list(tav_status_interfaces, 16)) list.push_back(interface_json(itf));
  return list;
}

Json map_json(const tav_status_settings& s) {
  Json map = Json::array();
  for (int i = 0; i < std::clamp(s.map_count, 0, TAV_MAX_ETH_INTERFACES); ++i)
    map.push_back({{"kernel", c_text(s.map[i].eth_name)}, {"name", c_text(s.map[i].tav_name)}});
  return map;
}

template <size_t N>
Json optional_text(boolean present, const char (&text)[N]) {
  if (!present) return nullptr;
  return tav_text::utf8_replaced(c_text(text));
}

Json settings_json(const tav_status_settings& s) {
  Json settings = Json::object();
  for (std::string_view name : tav_control::kSettings) settings[std::string(name)] = setting_value(s, std::string(name));
  return settings;
}

Json debug_json(const tav_status_settings& s) {
  return {{"pkt", s.pkt_debug != 0},
          {"event", s.event_debug != 0},
          {"adj", s.adj_debug != 0},
          {"ip", s.ip_debug != 0},
          {"dev", s.dev_debug}};
}

Json daemon_json(const DaemonFacts& facts) {
  const linux_host::Stats s = linux_host::stats();
  return {{"version", facts.version},
          {"pid", getpid()},
          {"root", facts.root},
          {"socket", facts.socket},
          {"admin_socket", facts.admin_socket},
          {"control_clients", facts.clients},
          {"events_lost", facts.events_lost},
          {"frames_received", s.frames_received},
          {"frames_dropped", s.frames_dropped},
          {"ring_freezes", s.ring_freezes},
          {"frames_sent", s.frames_sent},
          {"send_errors", s.send_errors},
          {"timer_passes", s.timer_passes},
          {"timer_late_max_us", s.timer_late_max_us},
          {"netlink_resyncs", s.netlink_resyncs}};
}

}  // namespace

void put_text(Json& object, const char* name, const uchar* bytes, int length, int room) {
  const std::string_view text = bytes_view(bytes, length, room);
  object[name] = tav_text::utf8_replaced(text);
  if (!tav_text::is_utf8(text)) object[std::string(name) + "_hex"] = tav_text::to_hex(text);
}

Json capability_names(ulong capabilities) {
  Json names = Json::array();
  for (const auto& [bit, name] : tav_capability_names)
    if (capabilities & bit) names.push_back(name);
  return names;
}

namespace {

// The device ID whole, with the NUL that may end it, which the module's view counts apart:
// "host" and "host" with a NUL are two neighbours, and read as two. A NUL past the bytes
// kept is counted, not shown.
void put_device_id(Json& object, const tav_status_neighbour& n) {
  std::string id(bytes_view(n.device_id, n.device_id_len));
  if (n.device_id_terminated && n.device_id_len < TAV_STATUS_ID_MAX) id += '\0';
  put_text(object, "device_id", reinterpret_cast<const uchar*>(id.data()), static_cast<int>(id.size()),
           static_cast<int>(id.size()));
  object["device_id_length"] = n.device_id_len + (n.device_id_terminated ? 1 : 0);
}

}  // namespace

Json neighbour_json(const tav_status_neighbour& n) {
  Json j = Json::object();
  j["interface"] = tav_text::utf8_replaced(c_text(n.local_if));
  j["ifindex"] = n.ifindex;
  put_device_id(j, n);
  put_text(j, "port", n.port, n.port_len, TAV_PORT_ID_MAX);
  put_text(j, "platform", n.platform, n.platform_len, TAV_PLATFORM_MAX);
  if (n.has_version)
    put_text(j, "version", n.version, n.version_len, TAV_STATUS_VERSION_MAX);
  else
    j["version"] = nullptr;
  j["capabilities"] = capability_names(n.capabilities);
  j["capability_bits"] = n.capabilities;
  j["addresses"] = list_json(n.addresses, n.address_count, TAV_STATUS_ADDR_MAX, address_json);
  j["addresses_total"] = n.address_total;
  j["hellos"] = list_json(n.hellos, n.hello_count, TAV_STATUS_HELLO_MAX, hello_json);
  j["hellos_total"] = n.hello_total;
  if (n.has_domain)
    put_text(j, "vtp_domain", n.domain, n.domain_len, TAV_GRM_DOMAIN_MAX);
  else
    j["vtp_domain"] = nullptr;
  j["native_vlan"] = n.native_vlan ? Json(n.native_vlan) : Json(nullptr);
  j["duplex"] = duplex_json(n.duplex);
  j["ad_version"] = n.ad_version;
  j["source_mac"] = mac_text(n.source_mac);
  j["seconds_left"] = n.seconds_left;
  j["seconds_since_change"] = n.seconds_since_change;
  j["device_number"] = n.device_number;
  return j;
}

Json neighbours_json() {
  Json list = Json::array();
  for (const auto& n : copy_list(tav_status_neighbours, static_cast<size_t>(std::max(tav_table_bound.load(), 16))))
    list.push_back(neighbour_json(n));
  return list;
}

Json counters_json(const ulong (&traffic)[TRAFFIC_MAX]) {
  Json counters = Json::object();
  for (const tav_counter_name& c : tav_counter_names) counters[c.key] = traffic[c.index];
  return counters;
}

Json setting_value(const tav_status_settings& s, const std::string& name) {
  if (name == TAV_SET_HOLD_TIME) return s.hold_time;
  if (name == TAV_SET_TIMER) return s.interval;
  if (name == TAV_SET_GLOBAL_RUN) return s.global_run;
  if (name == TAV_SET_HOSTNAME) return tav_text::utf8_replaced(c_text(s.hostname));
  if (name == TAV_SET_SERIAL_NUM) return optional_text(s.has_serial, s.serial);
  if (name == TAV_SET_VERSION) return optional_text(s.has_version, s.version);
  if (name == TAV_SET_PLATFORM) return optional_text(s.has_platform, s.platform);
  if (name == TAV_SET_INTERFACES) return map_json(s);
  return nullptr;
}

Json status_json(const DaemonFacts& facts) {
  tav_status_settings s{};
  if (!copy_settings(s)) return {{"ok", false}, {"error", "the module is not running"}};
  return {{"ok", true},
          {"platform_known", s.platform_known != 0},
          {"running", s.running != 0},
          {"settings", settings_json(s)},
          {"debug", debug_json(s)},
          {"table", {{"entries", s.entries}, {"limit", s.max_neighbours}, {"refused", s.refused}}},
          {"counters", counters_json(s.traffic)},
          {"interfaces", interfaces_json()},
          {"daemon", daemon_json(facts)}};
}

}  // namespace tavd
