// The tav status interface: what the module offers a management agent linked with it,
// beside its /proc and sysctl files, as another module would offer a netlink family. It
// is this header, the image of tav_state.h and the names of tav_names.h; nothing else of
// the module's is meant for an agent. Three parts, all plain records and calls, callable
// from process context while the module is loaded:
//
//   views   tav_status_neighbours, tav_status_interfaces, tav_status_settings_get: the
//           state copied out under the module's own locks into the caller's room, never
//           a pointer into a live record (as a dump request is answered).
//   events  tav_neighbour_hook: one listener, told of every neighbour learnt, changed or
//           removed, after the change and with the table held (as a multicast group is
//           told).
//   image   tav_state_save, tav_state_restore, tav_state_clear_on_enable (tav_state.h):
//           the neighbour table as bytes, taken at module stop and given back at the
//           next start, so that an agent can keep it across a reload of the module.
#pragma once

#include "tav.h"
#include "tav_state.h"

// ---------------------------------------------------------------------------------------
// Neighbours.

inline constexpr int TAV_STATUS_ID_MAX = 512;       // device ID bytes kept; longer ones are cut
inline constexpr int TAV_STATUS_VERSION_MAX = 255;  // as the reports show it
inline constexpr int TAV_STATUS_ADDR_MAX = 8;
inline constexpr int TAV_STATUS_HELLO_MAX = 4;

struct tav_status_address {
  uchar type;  // 1 IP, 8 CLNS, or another family code of the address decoder
  uchar length;
  uchar address[21];
};

struct tav_status_hello {
  uchar oui[3];
  ushort protocol_id;
  ushort payload_len;
  uchar payload[27];
};

// One neighbour entry. Texts are the received bytes with their lengths (they may hold any
// byte, a NUL included), never NUL-terminated.
struct tav_status_neighbour {
  char local_if[IFNAMSIZ];  // the kernel's name of the interface it was heard on
  int ifindex;
  ulong device_number;
  int device_id_len;  // as received, less a final NUL; the bytes kept are min(len, TAV_STATUS_ID_MAX)
  uchar device_id[TAV_STATUS_ID_MAX];
  boolean device_id_terminated;  // it ended in one NUL more, which device_id_len leaves out
  int port_len;
  uchar port[TAV_PORT_ID_MAX];
  int platform_len;
  uchar platform[TAV_PLATFORM_MAX];
  boolean has_version;
  int version_len;  // as received; the bytes kept are min(len, TAV_STATUS_VERSION_MAX)
  uchar version[TAV_STATUS_VERSION_MAX];
  ulong capabilities;
  int address_total;  // records the neighbour announced and the decoder kept
  int address_count;  // of them copied here
  tav_status_address addresses[TAV_STATUS_ADDR_MAX];
  int hello_total;
  int hello_count;
  tav_status_hello hellos[TAV_STATUS_HELLO_MAX];
  boolean has_domain;
  int domain_len;
  uchar domain[TAV_GRM_DOMAIN_MAX];
  ushort native_vlan;  // 0: none reported
  ushort duplex;       // 1 not reported, 2 half, 3 full
  uchar ad_version;
  uchar source_mac[6];
  long seconds_left;
  long seconds_since_change;  // since it was learnt or what this view shows last changed
};

// Copies the neighbours the reports would show, in their order, into `out` (at most
// `room`); returns how many there are, which may be more than `room`.
int tav_status_neighbours(tav_status_neighbour* out, int room);

// What changed in an entry, the events and why an entry was removed: tav_neighbour_change,
// tav_neighbour_event and tav_neighbour_removal in tav_names.h, with their names.

// Called with the table held (tav_table_guard), in receive, timer or process context: it must be
// quick, must not block, and must take none of the module's locks. `changed` is a set of
// tav_neighbour_change bits for TAV_NEIGHBOUR_CHANGED, the tav_neighbour_removal for
// TAV_NEIGHBOUR_REMOVED, and 0 for TAV_NEIGHBOUR_ADDED; `previous` is the neighbour the port
// saw before for TAV_CHANGED_NEIGHBOUR, else null. Null: no calls, no cost.
using tav_neighbour_hook_t = void (*)(tav_neighbour_event event, const tav_status_neighbour* neighbour,
                                      uint changed, const tav_status_neighbour* previous);
extern std::atomic<tav_neighbour_hook_t> tav_neighbour_hook;

// The bits in which two views of one entry differ.
uint tav_status_changes(const tav_status_neighbour& before, const tav_status_neighbour& after);
// A view of one entry; the caller holds the table (tav_table_guard).
void tav_status_copy_entry(const tav_cache_type* entry, tav_status_neighbour* out);

// ---------------------------------------------------------------------------------------
// Settings, the table and the counters.

struct tav_status_settings {
  int hold_time;
  int interval;
  int global_run;
  boolean platform_known;  // until then, writes to the other settings files are ignored
  boolean running;         // the global switch on and a platform in force
  char hostname[TAV_HOSTNAME_LEN];
  boolean has_serial;
  char serial[TAV_SERIAL_NUM_LEN];
  boolean has_version;  // else the built-in text is advertised
  char version[TAV_VERSION_TEXT_LEN];
  boolean has_platform;
  char platform[TAV_PLATFORM_TEXT_LEN];
  int map_count;
  tav_eth map[TAV_MAX_ETH_INTERFACES];
  boolean event_debug, pkt_debug, adj_debug, ip_debug;
  int dev_debug;
  int max_neighbours;
  int entries;
  ulong refused;
  ulong traffic[TRAFFIC_MAX];
};

// 0, or -EINVAL while the module is not loaded.
int tav_status_settings_get(tav_status_settings* out);

// ---------------------------------------------------------------------------------------
// Interfaces.

struct tav_status_interface {
  char name[IFNAMSIZ];
  char advertised_name[TAV_NAME_BUF_LEN];  // the port name its advertisements carry
  int ifindex;
  int enabled;  // a tav_interface_state
  boolean up;
  boolean carrier;  // the link's carrier, as the interface's last event left it
  boolean has_address;
  u32 address;  // the IPv4 address it advertises, network order
  InterfaceAttributes port_kind;
  int neighbours;
  ulong neighbour_changes;  // neighbours that took the place of the one it lost
  ulong frames_in;       // frames of the protocol handed to the module on it
  ulong frames_refused;  // of them, not taken into the table
  ulong frames_out;      // advertisements sent on it
};

// Copies the device records, in list order; returns how many there are.
int tav_status_interfaces(tav_status_interface* out, int room);
