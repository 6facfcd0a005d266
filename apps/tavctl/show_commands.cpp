// The commands that only read: neighbours, show, status, stats, get.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "tav_names.h"
#include "utf8.h"

namespace tavctl {

namespace {

// A list of texts (capability names), comma-joined.
std::string joined(const Json& list) {
  std::string text;
  for (const auto& item : list) text += (text.empty() ? "" : ",") + cell(item);
  return text.empty() ? "-" : text;
}

std::string first_address(const Json& neighbour) {
  const Json& addresses = neighbour.at("addresses");
  if (addresses.empty()) return "-";
  const Json& a = addresses.front();
  return a.at("family").is_string() && a.at("family") == "ip" ? cell(a.at("address"))
                                                              : cell(a.at("family")) + ":" + cell(a.at("address"));
}

Json interface_named(const Json& status, const std::string& name) {
  for (const auto& itf : status.at("interfaces"))
    if (itf.at("name") == name) return itf;
  throw Failure{"no interface " + name + " known to tavd"};
}

Json neighbours_on(const Invocation& inv) {
  Json list = ask(inv, {{"command", "neighbours"}}).at("neighbours");
  sort_neighbours(list);
  if (inv.args.empty()) return list;
  interface_named(ask(inv, {{"command", "status"}}), inv.args[0]);
  Json kept = Json::array();
  for (auto& n : list)
    if (n.at("interface") == inv.args[0]) kept.push_back(std::move(n));
  return kept;
}

void print_field(const char* label, const std::string& value) { std::printf("%-22s %s\n", label, value.c_str()); }

// A neighbour's multi-line version text, each line indented under its label.
void print_version(const Json& n) {
  if (n.at("version").is_null()) return print_field("Version:", "-");
  std::string text = tav_text::escaped_for_display(field_bytes(n, "version"));
  std::string::size_type at = 0;
  while ((at = text.find("\\x0a", at)) != std::string::npos) text.replace(at, 4, "\n" + std::string(23, ' '));
  print_field("Version:", text);
}

void print_neighbour(const Json& n) {
  print_field("Device ID:", display_text(n, "device_id"));
  print_field("Interface:", cell(n.at("interface")) + " (ifindex " + cell(n.at("ifindex")) + ")");
  print_field("Port ID:", display_text(n, "port"));
  print_field("Platform:", display_text(n, "platform"));
  print_field("Capabilities:", joined(n.at("capabilities")) + " (bits " + cell(n.at("capability_bits")) + ")");
  for (const auto& a : n.at("addresses")) print_field("Address:", cell(a.at("family")) + " " + cell(a.at("address")));
  if (n.at("addresses_total") != n.at("addresses").size())
    print_field("Addresses announced:", cell(n.at("addresses_total")));
  print_version(n);
  print_field("VTP domain:", display_text(n, "vtp_domain"));
  print_field("Native VLAN:", cell(n.at("native_vlan")));
  print_field("Duplex:", cell(n.at("duplex")));
  print_field("Advertisement version:", cell(n.at("ad_version")));
  print_field("Source MAC:", cell(n.at("source_mac")));
  for (const auto& h : n.at("hellos"))
    print_field("Hello:", "OUI " + cell(h.at("oui")) + ", protocol " + cell(h.at("protocol_id")) + ", " +
                              cell(h.at("payload_length")) + " bytes " + cell(h.at("payload")));
  print_field("Seconds left:", cell(n.at("seconds_left")));
}

void print_settings(const Json& status) {
  const Json& settings = status.at("settings");
  std::printf("Settings in force:\n");
  for (const auto& [name, value] : settings.items()) {
    if (name == "tav_interfaces") continue;
    std::printf("  %-18s %s\n", shown(name).c_str(), value.is_null() ? "(not set)" : cell(value).c_str());
  }
  for (const auto& entry : settings.at("tav_interfaces"))
    std::printf("  %-18s %s -> %s\n", "tav_interfaces", cell(entry.at("kernel")).c_str(), cell(entry.at("name")).c_str());
  if (!status.at("platform_known").get<bool>())
    std::printf("No platform is set: the module ignores every other setting until tav_tlv_platform is written.\n");
  std::printf("Protocol: %s\n", status.at("running").get<bool>() ? "running"
                                : status.at("platform_known").get<bool>() ? "off (tav_global_run is 0)"
                                                                          : "off (no platform)");
}

// The link as the kernel has it: down, up without carrier, or up.
const char* link_text(const Json& itf) {
  if (!itf.at("up").get<bool>()) return "down";
  return itf.value("carrier", true) ? "up" : "no carrier";
}

void add_interface_row(Table& table, const Json& itf) {
  table.add({cell(itf.at("name")), cell(itf.at("advertised_name")), cell(itf.at("state")),
             link_text(itf), cell(itf.at("address")), cell(itf.at("neighbours")),
             cell(itf.at("frames_in")), cell(itf.at("frames_out")), cell(itf.at("frames_refused"))});
}

void print_interfaces(const Json& interfaces, const Style& style) {
  Table table({"INTERFACE", "ADVERTISED", "STATE", "LINK", "ADDRESS", "NEIGHBOURS", "IN", "OUT", "REFUSED"});
  for (const auto& itf : interfaces) add_interface_row(table, itf);
  table.print(style);
}

void print_daemon(const Json& status) {
  const Json& t = status.at("table");
  const Json& d = status.at("debug");
  const Json& daemon = status.at("daemon");
  std::printf("Table: %s of %s entries, %s new neighbours refused\n", cell(t.at("entries")).c_str(),
              cell(t.at("limit")).c_str(), cell(t.at("refused")).c_str());
  std::printf("Debug: pkt %s, event %s, adj %s, ip %s, dev %s\n", d.at("pkt").get<bool>() ? "on" : "off",
              d.at("event").get<bool>() ? "on" : "off", d.at("adj").get<bool>() ? "on" : "off",
              d.at("ip").get<bool>() ? "on" : "off", cell(d.at("dev")).c_str());
  std::printf("Daemon: tavd %s, pid %s, root %s, socket %s, admin socket %s\n", cell(daemon.at("version")).c_str(),
              cell(daemon.at("pid")).c_str(), cell(daemon.at("root")).c_str(), cell(daemon.at("socket")).c_str(),
              cell(daemon.value("admin_socket", Json("-"))).c_str());
  std::printf("  frames received %s, dropped %s, ring freezes %s, sent %s, send errors %s; timer passes %s, "
              "latest %s us late; netlink resyncs %s; control clients %s, events lost %s\n",
              cell(daemon.at("frames_received")).c_str(), cell(daemon.at("frames_dropped")).c_str(),
              cell(daemon.value("ring_freezes", Json("-"))).c_str(),
              cell(daemon.at("frames_sent")).c_str(), cell(daemon.at("send_errors")).c_str(),
              cell(daemon.at("timer_passes")).c_str(), cell(daemon.at("timer_late_max_us")).c_str(),
              cell(daemon.at("netlink_resyncs")).c_str(), cell(daemon.at("control_clients")).c_str(),
              cell(daemon.at("events_lost")).c_str());
}

// The counters, in the traffic report's order, each named by its line's words and its own:
// "Total packets Input".
std::vector<std::pair<const char*, std::string>> counter_labels() {
  std::vector<std::pair<const char*, std::string>> labels;
  std::string line;
  for (const tav_counter_name& c : tav_counter_names) {
    if (c.line) line = c.line;
    labels.emplace_back(c.key, line + c.word);
  }
  return labels;
}

}  // namespace

int neighbours_command(const Invocation& inv) {
  expect_args(inv, 0, 1);
  const Json list = neighbours_on(inv);
  if (inv.json) {
    print_json(list, inv.style);
    return 0;
  }
  Table table({"INTERFACE", "DEVICE ID", "PORT", "ADDRESS", "PLATFORM", "CAPABILITIES", "TTL"});
  for (const auto& n : list)
    table.add({cell(n.at("interface")), display_text(n, "device_id"), display_text(n, "port"), first_address(n),
               display_text(n, "platform"), joined(n.at("capabilities")), cell(n.at("seconds_left"))});
  table.print(inv.style);
  if (inv.style.terminal && inv.style.legend)
    std::printf("\n%zu neighbour%s listed.\n", table.size(), table.size() == 1 ? "" : "s");
  return 0;
}

int show_command(const Invocation& inv) {
  expect_args(inv, 1, 1);
  Json found = Json::array();
  Json all = ask(inv, {{"command", "neighbours"}});
  // The exact bytes, or the escaped form the tables show (what completion offers).
  for (auto& n : all.at("neighbours"))
    if (field_bytes(n, "device_id") == inv.args[0] || display_text(n, "device_id") == inv.args[0])
      found.push_back(std::move(n));
  sort_neighbours(found);
  if (found.empty()) throw Failure{"no neighbour with device ID " + inv.args[0]};  // shown escaped
  if (inv.json) {
    print_json(found, inv.style);
    return 0;
  }
  for (size_t i = 0; i < found.size(); ++i) {
    if (i) std::printf("\n");
    print_neighbour(found[i]);
  }
  return 0;
}

int status_command(const Invocation& inv) {
  expect_args(inv, 0, 0);
  Json status = ask(inv, {{"command", "status"}});
  if (const auto interfaces = status.find("interfaces"); interfaces != status.end()) sort_interfaces(*interfaces);
  if (inv.json) {
    status.erase("ok");
    print_json(status, inv.style);
    return 0;
  }
  print_settings(status);
  std::printf("\nInterfaces:\n");
  print_interfaces(status.at("interfaces"), inv.style);
  std::printf("\n");
  print_daemon(status);
  return 0;
}

int stats_command(const Invocation& inv) {
  expect_args(inv, 0, 1);
  const Json status = ask(inv, {{"command", "status"}});
  Json interfaces = status.at("interfaces");
  sort_interfaces(interfaces);
  if (!inv.args.empty()) interfaces = Json::array({interface_named(status, inv.args[0])});
  if (inv.json) {
    Json out = inv.args.empty() ? Json{{"counters", status.at("counters")}} : Json::object();
    out["interfaces"] = interfaces;
    print_json(out, inv.style);
    return 0;
  }
  if (inv.args.empty()) {
    Table counters({"COUNTER", "VALUE"});
    for (const auto& [key, label] : counter_labels()) counters.add({label, cell(status.at("counters").at(key))});
    counters.print(inv.style);
    std::printf("\n");
  }
  Table table({"INTERFACE", "IN", "REFUSED", "OUT", "NEIGHBOURS"});
  for (const auto& itf : interfaces)
    table.add({cell(itf.at("name")), cell(itf.at("frames_in")), cell(itf.at("frames_refused")),
               cell(itf.at("frames_out")), cell(itf.at("neighbours"))});
  table.print(inv.style);
  return 0;
}

int get_command(const Invocation& inv) {
  expect_args(inv, 1, 1);
  const std::string name = setting_name(inv.args[0], inv.command);
  const Json status = ask(inv, {{"command", "status"}});
  const Json& value = status.at("settings").at(name);
  if (inv.json) {
    print_json({{"name", name}, {"value", value}}, inv.style);
  } else if (name == "tav_interfaces") {
    for (const auto& entry : value) std::printf("%s %s\n", cell(entry.at("kernel")).c_str(), cell(entry.at("name")).c_str());
  } else {
    std::printf("%s\n", value.is_null() ? "" : cell(value).c_str());
  }
  if (!status.at("platform_known").get<bool>() && name != "tav_tlv_platform")
    std::fprintf(stderr, "tavctl: note: no platform is set; the module ignores every other setting until one is\n");
  return 0;
}

}  // namespace tavctl
