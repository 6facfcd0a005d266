// The names of the traffic counters, the capability bits, the interface states, the
// neighbour changes, events and removals, and the settings, once for every reader: the module's
// reports and the readers of its status interface (tav_status.h), down to a program that
// includes this header alone and never links the module. Plain records, no other header.
#pragma once

// ---------------------------------------------------------------------------------------
// Traffic counters.

enum tav_traffic_index : int {
  TRAFFIC_INPUT = 0,
  TRAFFIC_OUTPUT,
  TRAFFIC_HDR_SYNTAX,
  TRAFFIC_CHKSUM_ERR,
  TRAFFIC_ENCAPS_FAILED,
  TRAFFIC_INVALID_PACKET,
  TRAFFIC_NO_MEMORY,
  TRAFFIC_FRAGMENTED,
  TRAFFIC_V1_INPUT,
  TRAFFIC_V1_OUTPUT,
  TRAFFIC_V2_INPUT,
  TRAFFIC_V2_OUTPUT,
  TRAFFIC_MAX,
};

struct tav_counter_name {
  tav_traffic_index index;
  const char* line;    // the traffic report line it opens, with its words before this one's; null: it goes on
  const char* word;    // its word in the report: "Output", "Hdr syntax"
  const char* key;     // its key in a structured view of the status interface
  const char* metric;  // its name as a metric
  const char* help;    // what it counts, in tav(7)'s words
};

// In the traffic report's order: Output before Input on every line.
inline constexpr tav_counter_name tav_counter_names[TRAFFIC_MAX] = {
    {TRAFFIC_OUTPUT, "Total packets ", "Output", "output", "tav_packets_output_total",
     "Advertisements handed to the link, one per enabled interface and cycle (Total packets Output)."},
    {TRAFFIC_INPUT, nullptr, "Input", "input", "tav_packets_input_total",
     "Advertisements received, accepted and stored: a neighbour learnt or refreshed (Total packets Input)."},
    {TRAFFIC_HDR_SYNTAX, "", "Hdr syntax", "header_syntax", "tav_header_syntax_errors_total",
     "Frames shorter than the 4-byte header, or whose version is neither 1 nor 2 (Hdr syntax)."},
    {TRAFFIC_CHKSUM_ERR, nullptr, "Chksum error", "checksum_error", "tav_checksum_errors_total",
     "Frames whose checksum does not verify (Chksum error)."},
    {TRAFFIC_ENCAPS_FAILED, nullptr, "Encaps failed", "encapsulation_failed", "tav_encapsulation_failures_total",
     "Never moves (Encaps failed)."},
    {TRAFFIC_NO_MEMORY, "", "No memory", "no_memory", "tav_no_memory_total",
     "Failed allocations on the receive side (No memory)."},
    {TRAFFIC_INVALID_PACKET, nullptr, "Invalid packet", "invalid_packet", "tav_invalid_packets_total",
     "Frames without a device ID, with a TLV of length 0 or longer than the rest of the frame, and addresses "
     "refused or skipped (Invalid packet)."},
    {TRAFFIC_FRAGMENTED, nullptr, "Fragmented", "fragmented", "tav_fragmented_packets_total",
     "Never moves (Fragmented)."},
    {TRAFFIC_V1_OUTPUT, "TAV version 1 advertisements ", "Output", "v1_output", "tav_v1_advertisements_output_total",
     "Output by header version: version 1 (TAV version 1 advertisements Output)."},
    {TRAFFIC_V1_INPUT, nullptr, "Input", "v1_input", "tav_v1_advertisements_input_total",
     "Input by header version: version 1 (TAV version 1 advertisements Input)."},
    {TRAFFIC_V2_OUTPUT, "TAV version 2 advertisements ", "Output", "v2_output", "tav_v2_advertisements_output_total",
     "Output by header version: version 2 (TAV version 2 advertisements Output)."},
    {TRAFFIC_V2_INPUT, nullptr, "Input", "v2_input", "tav_v2_advertisements_input_total",
     "Input by header version: version 2 (TAV version 2 advertisements Input)."},
};

// ---------------------------------------------------------------------------------------
// Capabilities.

inline constexpr unsigned long TAV_CAP_ROUTER = 0x01;
inline constexpr unsigned long TAV_CAP_TRANS_BRIDGE = 0x02;
inline constexpr unsigned long TAV_CAP_SRC_ROUTE_BRIDGE = 0x04;
inline constexpr unsigned long TAV_CAP_SWITCH = 0x08;
inline constexpr unsigned long TAV_CAP_HOST = 0x10;
inline constexpr unsigned long TAV_CAP_IGMP = 0x20;
inline constexpr unsigned long TAV_CAP_REPEATER = 0x40;

struct tav_capability_name {
  unsigned long bit;
  const char* name;
};

// In the neighbour report's order.
inline constexpr tav_capability_name tav_capability_names[] = {
    {TAV_CAP_ROUTER, "Router"}, {TAV_CAP_TRANS_BRIDGE, "Trans-Bridge"}, {TAV_CAP_SRC_ROUTE_BRIDGE, "Source-Route-Bridge"},
    {TAV_CAP_SWITCH, "Switch"}, {TAV_CAP_HOST, "Host"},                 {TAV_CAP_IGMP, "IGMP"},
    {TAV_CAP_REPEATER, "Repeater"},
};

// ---------------------------------------------------------------------------------------
// Interface states: a record's `tav_enabled`, tav_status_interface's `enabled`.

enum tav_interface_state : int {
  TAV_IF_OFF = 0,
  TAV_IF_ON = 1,      // advertised, and its frames taken in
  TAV_IF_WAITING = 2, // enabled, but neither advertised nor taking frames in until all-multicast is raised
};

// By state.
inline constexpr const char* tav_interface_state_names[] = {"off", "on", "waiting"};
inline constexpr int TAV_INTERFACE_STATES = 3;

inline const char* tav_interface_state_name(int enabled) {
  return enabled >= 0 && enabled < TAV_INTERFACE_STATES ? tav_interface_state_names[enabled] : "off";
}

// ---------------------------------------------------------------------------------------
// Neighbour changes, events and removals, for the change hook (tav_status.h). Each change
// is named by the neighbour's field in the structured views that it changes.

enum tav_neighbour_change : unsigned {
  TAV_CHANGED_PORT = 1u << 0,
  TAV_CHANGED_PLATFORM = 1u << 1,
  TAV_CHANGED_VERSION = 1u << 2,
  TAV_CHANGED_CAPABILITIES = 1u << 3,
  TAV_CHANGED_ADDRESSES = 1u << 4,
  TAV_CHANGED_HELLOS = 1u << 5,
  TAV_CHANGED_DOMAIN = 1u << 6,
  TAV_CHANGED_NATIVE_VLAN = 1u << 7,
  TAV_CHANGED_DUPLEX = 1u << 8,
  TAV_CHANGED_AD_VERSION = 1u << 9,
  TAV_CHANGED_SOURCE = 1u << 10,
  // Another device or remote port took the place of the one the port lost: the event
  // carries the one it saw before.
  TAV_CHANGED_NEIGHBOUR = 1u << 11,
};

struct tav_change_name {
  tav_neighbour_change bit;
  const char* field;
};

inline constexpr tav_change_name tav_change_names[] = {
    {TAV_CHANGED_PORT, "port"},           {TAV_CHANGED_PLATFORM, "platform"},
    {TAV_CHANGED_VERSION, "version"},     {TAV_CHANGED_CAPABILITIES, "capabilities"},
    {TAV_CHANGED_ADDRESSES, "addresses"}, {TAV_CHANGED_HELLOS, "hellos"},
    {TAV_CHANGED_DOMAIN, "vtp_domain"},   {TAV_CHANGED_NATIVE_VLAN, "native_vlan"},
    {TAV_CHANGED_DUPLEX, "duplex"},       {TAV_CHANGED_AD_VERSION, "ad_version"},
    {TAV_CHANGED_SOURCE, "source_mac"},   {TAV_CHANGED_NEIGHBOUR, "neighbour"},
};

enum tav_neighbour_event : int {
  TAV_NEIGHBOUR_ADDED = 1,
  TAV_NEIGHBOUR_CHANGED = 2,  // a refresh that changed what the entry holds
  TAV_NEIGHBOUR_REMOVED = 3,  // aged out, its interface gone or down, or the table cleared
};

inline const char* tav_neighbour_event_name(tav_neighbour_event event) {
  if (event == TAV_NEIGHBOUR_ADDED) return "added";
  return event == TAV_NEIGHBOUR_CHANGED ? "changed" : "removed";
}

// Why an entry was removed, for a removal event.
enum tav_neighbour_removal : unsigned {
  TAV_REMOVED_EXPIRED = 1,     // its hold time ran out
  TAV_REMOVED_DOWN = 2,        // its interface went down
  TAV_REMOVED_NO_CARRIER = 3,  // its interface lost its carrier
  TAV_REMOVED_GONE = 4,        // its interface went away
  TAV_REMOVED_CLEARED = 5,     // the table was cleared
};

// By removal, from TAV_REMOVED_EXPIRED on.
inline constexpr const char* tav_neighbour_removal_names[] = {"expired", "down", "no carrier", "gone", "cleared"};
inline constexpr unsigned TAV_NEIGHBOUR_REMOVALS = 5;

inline const char* tav_neighbour_removal_name(unsigned why) {
  const unsigned at = why - TAV_REMOVED_EXPIRED;  // wraps past the end for 0
  return at < TAV_NEIGHBOUR_REMOVALS ? tav_neighbour_removal_names[at] : "other";
}

// ---------------------------------------------------------------------------------------
// Settings: the files under sys/net/tav/ and the room of each one's buffer in the module,
// its NUL included (a longer value is cut to room - 1 bytes when it is written).

inline constexpr const char TAV_SET_HOLD_TIME[] = "tav_hold_time";
inline constexpr const char TAV_SET_TIMER[] = "tav_timer";
inline constexpr const char TAV_SET_GLOBAL_RUN[] = "tav_global_run";
inline constexpr const char TAV_SET_HOSTNAME[] = "tav_hostname";
inline constexpr const char TAV_SET_INT_ENABLE[] = "tav_int_enable";
inline constexpr const char TAV_SET_INT_DISABLE[] = "tav_int_disable";
inline constexpr const char TAV_SET_VERSION[] = "tav_tlv_version";
inline constexpr const char TAV_SET_INTERFACES[] = "tav_interfaces";
inline constexpr const char TAV_SET_PLATFORM[] = "tav_tlv_platform";
inline constexpr const char TAV_SET_SERIAL_NUM[] = "tav_serial_num";

struct tav_setting_name {
  const char* name;
  int room;
};

// In the order of the module's settings table.
inline constexpr tav_setting_name tav_setting_names[] = {
    {TAV_SET_HOLD_TIME, 32},    {TAV_SET_TIMER, 32},     {TAV_SET_GLOBAL_RUN, 32},  {TAV_SET_HOSTNAME, 64},
    {TAV_SET_INT_ENABLE, 32},   {TAV_SET_INT_DISABLE, 32}, {TAV_SET_VERSION, 512}, {TAV_SET_INTERFACES, 512},
    {TAV_SET_PLATFORM, 32},     {TAV_SET_SERIAL_NUM, 32},
};
inline constexpr int TAV_SETTINGS = sizeof tav_setting_names / sizeof tav_setting_names[0];

// ---------------------------------------------------------------------------------------
// The table bound, the load-time parameter tav_max_neighbours: 16 to 4096 for a bound that
// stays fixed, or 0 (the default; any other value too, with a log line) for a bound that
// follows the interfaces: TAV_DEFAULT_MAX_NEIGHBOURS, or TAV_NEIGHBOURS_PER_INTERFACE for
// each interface when that is more, at most the limit, so that a device with hundreds of
// ports needs no tuning.

inline constexpr int TAV_BOUND_FOLLOWS_INTERFACES = 0;
inline constexpr int TAV_DEFAULT_MAX_NEIGHBOURS = 256;
inline constexpr int TAV_MIN_MAX_NEIGHBOURS = 16;
inline constexpr int TAV_LIMIT_MAX_NEIGHBOURS = 4096;
inline constexpr int TAV_NEIGHBOURS_PER_INTERFACE = 4;

// Whether the parameter asks for a fixed bound.
inline constexpr bool tav_bound_fixed(int max_neighbours) {
  return max_neighbours >= TAV_MIN_MAX_NEIGHBOURS && max_neighbours <= TAV_LIMIT_MAX_NEIGHBOURS;
}

// The bound that follows this many interfaces.
inline constexpr int tav_bound_for_interfaces(int interfaces) {
  const int wanted = interfaces > TAV_LIMIT_MAX_NEIGHBOURS / TAV_NEIGHBOURS_PER_INTERFACE
                         ? TAV_LIMIT_MAX_NEIGHBOURS
                         : interfaces * TAV_NEIGHBOURS_PER_INTERFACE;
  return wanted > TAV_DEFAULT_MAX_NEIGHBOURS ? wanted : TAV_DEFAULT_MAX_NEIGHBOURS;
}

// ---------------------------------------------------------------------------------------
// The room of the load-time parameter tav_mgmt_address, its NUL included.

inline constexpr int TAV_MGMT_ADDRESS_LEN = 32;

// ---------------------------------------------------------------------------------------
// A neighbour's duplex (1 not reported, 2 half, 3 full) by name; null when none was sent.

inline const char* tav_duplex_name(unsigned short duplex) {
  if (duplex == 2) return "half";
  if (duplex == 3) return "full";
  return nullptr;
}
