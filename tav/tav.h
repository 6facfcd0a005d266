// The tav module's shared records, tables and declarations.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <span>

#include "host/lock.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/netdevice.h"
#include "host/proc.h"
#include "host/skbuff.h"
#include "host/smp.h"
#include "host/timer.h"
#include "host/types.h"
#include "tav_frame.h"
#include "tav_names.h"

struct file;

// ---------------------------------------------------------------------------------------
// Log conventions.

// The module-wide trace flag, given at load time.
extern int tav_dev_debug;

#define tav_trace(...)                     \
  do {                                     \
    if (tav_dev_debug) printk(__VA_ARGS__); \
  } while (0)

#define TAV_NO_MEMORY_LINE "<3> *ERROR* %%No memory available\n"
#define TAV_NO_MEMORY_TEXT "%%No memory available\n"

// Lines that a received frame can cause are rate-limited per kind: at most `burst` lines
// in each `interval` ticks, then one line with the number held back.
// Changed under `lock`; a line held back in a period whose burst is spent is only counted,
// without it (a flood of them would all wait for it), so the three are read without it too.
struct tav_ratelimit_state {
  const char* kind;  // names the line in the report of lines held back
  long interval;
  int burst;
  spinlock_t lock;
  std::atomic<ulong> begin;  // start of the current period; 0 before the first line
  std::atomic<int> printed;
  std::atomic<int> missed;
};
inline constexpr long TAV_RATELIMIT_INTERVAL = 5 * HZ;  // as the kernel's default
inline constexpr int TAV_RATELIMIT_BURST = 10;
// Whether the caller may write its line now.
boolean tav_ratelimit(tav_ratelimit_state* rs);
// Reports the lines held back once their period is over, without waiting for another one.
void tav_ratelimit_flush(tav_ratelimit_state* rs);

// ---------------------------------------------------------------------------------------
// Settings record.

struct tav_common {
  std::atomic<ulong> global_device_number;
  char hostname[64];  // guarded by tav_settings_lock
  const char* version;
  const char* release;
  const char* system;
  const char* platform;
  // The three texts point into the setting buffers; their contents are guarded by
  // tav_settings_lock.
  std::atomic<const char*> logical_platform;
  std::atomic<const char*> logical_version;
  std::atomic<const char*> serial_number;
  std::atomic<int> tavMessageInterval;
  std::atomic<int> tavHoldTime;
  std::atomic<boolean> tavGlobalRun;
  std::atomic<boolean> tav_event_debug;
  std::atomic<boolean> tav_pkt_debug;
  std::atomic<boolean> tav_adj_debug;
  std::atomic<boolean> tav_ip_debug;
};

extern tav_common* tavcommon;
extern std::atomic<boolean> tav_platform_known;

inline constexpr int TAV_DEFAULT_HOLD_TIME = 180;
inline constexpr int TAV_DEFAULT_INTERVAL = 60;
inline constexpr int TAV_HOSTNAME_LEN = 64;
inline constexpr int TAV_SERIAL_NUM_LEN = 32;
inline constexpr int TAV_VERSION_TEXT_LEN = 512;
inline constexpr int TAV_PLATFORM_TEXT_LEN = 32;

// Guards the setting texts (host name, serial number, version and platform texts) and the
// interface-name map against a rewrite while a reader copies them. A leaf lock: nothing
// else is taken while it is held.
extern spinlock_t tav_settings_lock;

// ---------------------------------------------------------------------------------------
// Device records.

enum InterfaceAttributes : int {
  NotASpecialPort = 1,
  InlineLANPort = 2,
  InlineWANPort = 3,
};

// A counter that the receive paths of several processors bump at once: each processor adds
// to a slot of its own, a cache line apart from the others' (whatever the alignment of the
// record it lives in), and the counter reads as the sum of its slots. Reads, stores and
// adds are relaxed, as the counters' were; a store leaves the value in the first slot.
inline constexpr int TAV_COUNTER_SLOTS = NR_CPUS;  // a slot per processor (host/smp.h)

struct tav_counter {
  struct slot {
    std::atomic<ulong> value;
    uchar pad[64 - sizeof(std::atomic<ulong>)]{};  // initialized, so that a counter is constant-initialized
  };
  slot slots[TAV_COUNTER_SLOTS];

  void fetch_add(ulong n, std::memory_order order = std::memory_order_relaxed) {
    slots[raw_smp_processor_id() % TAV_COUNTER_SLOTS].value.fetch_add(n, order);
  }
  ulong load(std::memory_order order = std::memory_order_relaxed) const {
    ulong sum = 0;
    for (const slot& s : slots) sum += s.value.load(order);
    return sum;
  }
  // For a counter whose every writer holds its processor's refresh lock or every one of
  // them (tav_rcv.cpp): a slot is then written by one context at a time, so a plain add
  // does what an atomic one would, for less. Reads still take no lock.
  void add_locked(ulong n) {
    std::atomic<ulong>& value = slots[raw_smp_processor_id() % TAV_COUNTER_SLOTS].value;
    value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  void store(ulong value, std::memory_order order = std::memory_order_relaxed) {
    for (slot& s : slots) s.value.store(0, order);
    slots[0].value.store(value, order);
  }
  operator ulong() const { return load(); }
  tav_counter& operator=(ulong value) {
    store(value);
    return *this;
  }
};

struct tav_netdevice {
  std::atomic<boolean> tav_enabled;       // a tav_interface_state (tav_names.h)
  std::atomic<boolean> interface_status;  // 1 up, 0 down
  std::atomic<boolean> carrier;           // the link's carrier (IFF_LOWER_UP), as the last event left it
  // Set by a down or a carrier loss, cleared by an up or the carrier's return: frames still
  // queued from before the loss are not learnt (read under the table lock on receive).
  std::atomic<boolean> link_lost;
  net_device* device;
  const char* name;  // the interface's own name field
  u32 mtu;
  uint AddressLen;
  u32 pbAddress;  // network order
  boolean addressOnInterface;
  boolean addressFromSetting;  // pbAddress is tav_mgmt_address's
  ulong capabilities;
  InterfaceAttributes interface_attr;
  uchar* pTAVBuffer;
  uint sizeofTAVBuffer;
  boolean valid;
  tav_common* tav_com;
  tav_netdevice* next;
  boolean allmulti_raised;  // the module raised the interface's all-multicast count
  uint capacity;            // bytes of pTAVBuffer
  // Per-interface figures for the status interface's views (tav_status.h).
  // Of the frames handed to the intake, those taken into the table (added to under the
  // refresh locks) and those not; the views' frames in are the two together.
  tav_counter frames_taken;
  tav_counter frames_refused;
  std::atomic<ulong> frames_out;      // advertisements sent
  // A fast start (tav_fast.cpp): advertisements still due, and the tick of the next one;
  // the tick of the last fast advertisement (0: none yet); and whether a neighbour new to
  // the table asks for one.
  std::atomic<int> fast_left;
  std::atomic<ulong> fast_due;
  std::atomic<ulong> fast_sent_at;
  std::atomic<boolean> fast_wanted;
  // Quick all-multicast retries left after a register event found its lock busy.
  std::atomic<int> allmulti_quick_tries;
};

extern tav_netdevice* tavdevice_list;
extern rwlock_t tavdevice_lock;
extern int tav_device_records;  // records in tavdevice_list, guarded by tavdevice_lock
// Serialises advertisement cycles (build and send): two encodings of one record, or an
// encoding and a send, never run at once. Taken before tavdevice_lock.
extern spinlock_t tav_cycle_lock;

// The longest advertisement the encoder can write, SNAP part included.
inline constexpr uint TAV_MAX_ADVERTISEMENT_LEN = 719;
// Room for the SNAP part and the TAV header in the buffer.
inline constexpr uint TAV_SNAP_LEN = 5;
inline constexpr uint TAV_HEADER_END = 9;

inline constexpr int TAV_NOT_ADVERTISED_COUNT = 4;
extern const char not_be_advertised_device_names[TAV_NOT_ADVERTISED_COUNT][10];
boolean tav_name_not_advertised(const char* name);

// ---------------------------------------------------------------------------------------
// Interface-name map.

struct tav_eth {
  char eth_name[6];
  char tav_name[25];
};

inline constexpr int TAV_MAX_ETH_INTERFACES = 20;
inline constexpr int TAV_MAPPED_NAME_ROOM = 25;  // the longest tav_name with its NUL
inline constexpr int TAV_NAME_BUF_LEN = 32;      // what every caller passes to the lookup
extern tav_eth EthInterfaces[TAV_MAX_ETH_INTERFACES];  // guarded by tav_settings_lock
extern int nTotalEthInterfaceNumber;                   // guarded by tav_settings_lock

boolean tav_mapif_hton(const char* from, char* to);

// ---------------------------------------------------------------------------------------
// Traffic counters.

// tav_traffic_index and the counters' names: tav_names.h.

extern tav_counter tavtraffic[TRAFFIC_MAX];

inline void tav_count(tav_traffic_index index) { tavtraffic[index].fetch_add(1); }
void tav_clear_counters();

// ---------------------------------------------------------------------------------------
// Frame format (tav_funcs.cpp).

ushort tav_checksum(const uchar* p, int count);

// ---------------------------------------------------------------------------------------
// Advertisement building (tav_funcs.cpp).

int start_tav();
int build_dev_specific_data();
int is_dev_inactive_slave(const tav_netdevice* device);
int tav_address_info(tav_netdevice* device);
int build_buffer();
int update_tav_header(tav_netdevice* device);

// ---------------------------------------------------------------------------------------
// LLC transmit (llc_send.cpp).

void tav_llc_sendpdu(net_device* dev, signed char type, char pf, int data_len,
                     const uchar* pdu_data);

// ---------------------------------------------------------------------------------------
// Advertisement cycle, device registry, module start and stop (tav_main.cpp).

extern const int advertisement_version;
extern timer_list tav_timer;
extern timer_list tav_ager_timer;
// The ager runs at least every 10 seconds, and as each entry's hold time runs out.
inline constexpr long TAV_AGER_PERIOD = 10 * HZ;
extern timer_list tav_multicast_timer;

int tav_start_timer();
int tav_stop_timer();
int enable_tav();
int disable_tav();
void tav_timed_out(ulong ptr);
int send_tav_update();
int add_snap_header(tav_netdevice* device);

int tav_add_device(net_device* dev);
// The same for a register event, delivered with the interface-configuration lock held.
int tav_add_registered_device(net_device* dev);
int tav_del_device(net_device* dev);
int tav_device_event(notifier_block* self, unsigned long event, void* ptr);
sk_buff* tav_rcv(sk_buff* skb, net_device* dev, packet_type* ptype, net_device* orig_dev);
int tav_timer_multicast();
void tav_enable_multicast(ulong ptr);

extern notifier_block* tav_dev_notifier;
void tav_free_record(tav_netdevice* record);
// Arms the all-multicast retry for the next tick (moving a later expiry earlier).
void tav_multicast_soon();

// ---------------------------------------------------------------------------------------
// Fast start and the last word (tav_fast.cpp).

// Load-time parameters: the advertisements of a fast start (one at once, the others
// TAV_FAST_SPACING apart), and whether advertising stops with a hold time of 0.
extern int tav_fast_count;
extern int tav_leave;
inline constexpr int TAV_DEFAULT_FAST_COUNT = 3;
inline constexpr int TAV_MAX_FAST_COUNT = 10;
inline constexpr long TAV_FAST_SPACING = HZ;
extern timer_list tav_fast_timer;
// Runs the fast starts that new neighbours asked for (tav_fast_for_neighbour).
extern timer_list tav_fast_new_timer;
// Removes neighbours at the tick their hold time runs out, beside the ager's 10 s round.
extern timer_list tav_expiry_timer;
// 1 from the start of the advertisement cycle to its stop.
extern std::atomic<boolean> tav_advertising;

// A fast start on one record; the caller holds tav_cycle_lock. Does nothing while the
// cycle is stopped.
void tav_fast_start_locked(tav_netdevice* device);
void tav_fast_start(tav_netdevice* device);
// Sends the fast advertisements due, at the next tick (a record's all-multicast was raised).
void tav_fast_resume();
// After the cycle's first advertisements: the rest of a fast start on every record.
void tav_fast_start_all();
void tav_fast_send(ulong ptr);
// A neighbour new to the table was learnt on the record's interface: a fast start there,
// unless one runs, its first advertisement no sooner than TAV_FAST_SPACING after the last
// one, so that made-up neighbours cannot make it send more than one a spacing. Called on
// receive, with the device list held for reading: the fast start runs in a timer.
void tav_fast_for_neighbour(tav_netdevice* device);
void tav_fast_for_new(ulong ptr);
// One advertisement with a hold time of 0 on the record when it is advertised; the caller
// holds tav_cycle_lock and tavdevice_lock.
void tav_leave_one(tav_netdevice* device);
// The same on every record, when tav_leave is set.
void tav_leave_all();
// The parameters checked at load.
void tav_fast_reset();
// Whether a record is advertised: enabled, up and not an inactive bonding slave.
boolean tav_record_advertised(const tav_netdevice* device);
// Builds the record's advertisement with that hold time (tav_funcs.cpp) and sends it
// (tav_cycle.cpp); both with tav_cycle_lock and tavdevice_lock held.
int tav_build_one(tav_netdevice* device, int hold_time);
void tav_send_one(tav_netdevice* device);

int init_module();
void cleanup_module();
extern const char* const tav_module_info[];  // module description and parameter, as NAME=VALUE

// ---------------------------------------------------------------------------------------
// Neighbour cache (tav_rcv.cpp).

struct tav_addr_structure {
  uchar type;
  uchar length;
  uchar address[21];
};

// One heap block: the count, then the records packed back to back (2 + length bytes each).
struct tav_addr_info {
  ulong num_addr;
};
inline uchar* tav_addr_data(tav_addr_info* info) {
  return reinterpret_cast<uchar*>(info) + sizeof(tav_addr_info);
}
inline const uchar* tav_addr_data(const tav_addr_info* info) {
  return reinterpret_cast<const uchar*>(info) + sizeof(tav_addr_info);
}
inline constexpr size_t TAV_ADDR_RECORD_MAX = sizeof(tav_addr_structure);  // 23

struct tav_protocol_hello_structure {
  uchar oui[3];
  uchar protocolId[2];
  uchar payload[27];
  ushort payload_len;
};

struct tav_protocol_hello_info {
  tav_protocol_hello_info* next;
  tav_protocol_hello_structure proto_hello;
};

inline constexpr int TAV_PORT_ID_MAX = 29;
inline constexpr int TAV_PLATFORM_MAX = 39;
inline constexpr int TAV_GRM_DOMAIN_MAX = 32;
inline constexpr int TAV_PROTO_HELLO_PAYLOAD_MAX = 27;

struct tav_cache_type {
  tav_cache_type* next;
  ulong expiration_time;  // also refreshed under a refresh lock alone (tav_rcv.cpp)
  int entry_name_len;
  uchar* entry_name;
  tav_addr_info* addr;
  uchar port_id[30];
  uchar port_id_len;
  ulong capabilities;
  uchar* version;
  uchar platform[40];
  net_device* dev;
  ulong device_number;
  tav_protocol_hello_info* ph_list;
  boolean received_grm_mgmt_domain;
  char grm_mgmt_domain[33];
  ushort grm_mgmt_domain_length;
  ushort native_vlan;
  ushort duplex;
  uchar xmit_mac[6];
  uchar ad_version;
  // The name index (tav_index.cpp).
  tav_cache_type* index_next;
  tav_cache_type** index_pprev;
  u64 name_key;
  // The received lengths of texts that may hold a NUL of their own, set by the decoders.
  uchar port_text_len;
  uchar platform_len;
  uchar domain_text_len;
  int version_len;
  // The TLVs of the last clean decode (tav_repeat.cpp), or null.
  uchar* last_tlvs;
  ushort last_tlvs_len;
  uchar last_version;
  ulong changed_at;  // jiffies when the entry was learnt or what its views show last changed
  // Its place in its bucket's chain: the link that points at it (tav_cache_unlink).
  tav_cache_type** bucket_pprev;
  // The expiry queue (tav_expiry.cpp): the tick it is queued for, at most its expiration
  // time; its slot there plus 1 (0: not queued); and what orders entries queued for one tick
  // as a walk of the buckets meets them.
  ulong expiry_key;
  int expiry_slot;
  uchar expiry_bucket;
  ulong expiry_seq;
  int port_slot;     // 1 + the port it counts in (tav_ports.cpp), or 0
};

using tav_hash_type = uchar;

inline constexpr int TAV_CACHE_BUCKETS = 256;
extern tav_cache_type* tav_cache_table[TAV_CACHE_BUCKETS];
extern int tav_cache_entries;  // guarded by tav_cache_table_lock
extern spinlock_t tav_cache_table_lock;

// The table's locks (tav_rcv.cpp). An unchanged repeat of a known neighbour, most of what
// a busy intake sees, takes only the refresh lock of its own processor, so that receive
// paths on different processors share no lock line; everything else that reads or changes
// the table takes tav_cache_table_lock and then every processor's refresh lock, through
// this guard.
void tav_table_lock();
void tav_table_unlock();
// The refresh locks alone, for one that holds tav_cache_table_lock already: with it, the
// guard. What a refresh writes, the expiration times, is then read at one moment. Only for
// a reader of the table: what the processors remember of the frames they refreshed
// (tav_repeat.cpp) is forgotten by tav_table_lock alone, as a change must.
void tav_refresh_lock_all();
void tav_refresh_unlock_all();
class tav_table_guard {
 public:
  tav_table_guard() { tav_table_lock(); }
  ~tav_table_guard() { tav_table_unlock(); }
  tav_table_guard(const tav_table_guard&) = delete;
  tav_table_guard& operator=(const tav_table_guard&) = delete;
};

// The address worth advertising on a port that has none of its own, nor its master's or
// its bridge's: a load-time parameter naming an interface (its first IPv4 address, when it
// has one at the time) or an IPv4 address. Empty, the default: such a port advertises
// 0.0.0.0, as it always did. Set before the module loads; its room is in tav_names.h.
extern char tav_mgmt_address[TAV_MGMT_ADDRESS_LEN];
// At module start: a value that is neither is logged and not used.
void tav_mgmt_address_check();

// The most entries the table holds: a load-time parameter, fixed or following the
// interfaces as tav_names.h says. tav_table_bound is the bound in force, read by every
// context; the registry raises it as interfaces come and never lowers it while the module
// is loaded, so that no table it held is ever over it.
extern int tav_max_neighbours;
extern std::atomic<int> tav_table_bound;
// The registry holds this many interfaces now (tav_devices.cpp).
void tav_bound_follow_interfaces(int interfaces);
// Advertisements from new neighbours not learnt because the table was full.
extern tav_counter tav_cache_refused;

// A decoder is handed one checked TLV, head included, and reads only within it.
using tav_decode_func_t = void (*)(const tav_tlv& item, tav_cache_type* cache_entry,
                                   boolean new_entry);
inline constexpr int TAV_DECODE_FUNC_COUNT = 13;
extern const tav_decode_func_t tav_decode_func[TAV_DECODE_FUNC_COUNT];

void tav_handle_packet(sk_buff* pak, net_device* orig_dev);
// The same; whether the frame was taken into the table (its entry created or refreshed).
boolean tav_take_packet(sk_buff* pak, net_device* orig_dev);
// What became of a frame that arrived on a device record's interface.
enum tav_intake_result : int {
  TAV_INTAKE_REFUSED = 0,  // not taken into the table
  TAV_INTAKE_TAKEN = 1,    // a known neighbour's entry refreshed
  TAV_INTAKE_LEARNT = 2,   // a neighbour not in the table learnt, with a hold time
};
// The same for a frame of the record's interface: none is learnt while its link is lost.
tav_intake_result tav_take_packet_on(sk_buff* pak, tav_netdevice* port);
tav_hash_type tav_hash(const uchar* entry, int length);
tav_cache_type* tav_hash_lookup(const uchar* entry, int name_len, const uchar* port_id,
                                uchar port_id_len, net_device* dev, ulong* device_num);
void tav_hash_insert(tav_cache_type* entry);
void tav_protocol_hello_entry_queue_purge(tav_cache_type* cache_entry);
void tav_delete_cache_entry(tav_cache_type* entry);
void tav_cache_ager(ulong ptr);
// Arms the ager (when the protocol starts) and stops it, under the table lock so that no
// entry learnt meanwhile arms it again.
void tav_expiry_timer_init();
void tav_ager_start();
void tav_ager_stop();
int tav_cache_remove_if(net_device* dev);
// The same, saying why (a tav_neighbour_removal) in the removal events.
int tav_cache_remove_for(net_device* dev, uint why);
void tav_clear_table();
// The receive side's out-of-memory outcome: the log lines and TRAFFIC_NO_MEMORY.
void tav_rcv_no_memory(const char* function);
// The receive side as at load: the table bound checked, the index keyed anew, the rate
// limits and the refusal count cleared. Called at module start, the table empty.
void tav_rcv_reset();

// ---------------------------------------------------------------------------------------
// Reports (tav_report.cpp, tav_traffic.cpp).

inline constexpr int TAV_DUMP_ENTRY_ROOM = 2048;
using tav_dump_func_t = uint (*)(tav_cache_type* entry, char* buf);

ssize_t tav_dump_cache(file* f, char* buf, size_t len, loff_t* offset);
ssize_t tav_dump_cache_mib(file* f, char* buf, size_t len, loff_t* offset);
ssize_t tav_dump_cache_internal(file* f, char* buf, size_t len, loff_t* offset,
                                tav_dump_func_t func);
uint tav_dump_one_neighbor(tav_cache_type* entry, char* buf);
uint tav_dump_one_neighbor_mib(tav_cache_type* entry, char* buf);
ssize_t tav_dump_traffic(file* f, char* buf, size_t lenp, loff_t* offset);
void tav_reset_traffic_report();

// ---------------------------------------------------------------------------------------
// Control interface (tav_proc.cpp).

int register_tav_proc();
int unregister_tav_proc();
// Puts the setting buffers, the map and the platform flag back to their load-time state.
void tav_reset_settings();
int create_sysctl_symlink();

enum tav_ctl_t : int {
  TAV_PKT_DEBUG_ON = 0,
  TAV_PKT_DEBUG_OFF = 1,
  TAV_EVENT_DEBUG_ON = 2,
  TAV_EVENT_DEBUG_OFF = 3,
  TAV_ADJ_DEBUG_ON = 4,
  TAV_ADJ_DEBUG_OFF = 5,
  TAV_IP_DEBUG_ON = 6,
  TAV_IP_DEBUG_OFF = 7,
  TAV_CLEAR_TABLE = 8,
  TAV_CLEAR_COUNTERS = 9,
  TAV_CTL_MAX = 10,
  TAV_DEBUG_START = TAV_PKT_DEBUG_ON,
  TAV_DEBUG_END = TAV_IP_DEBUG_OFF,
};

extern std::atomic<boolean> first_loop;
ssize_t tav_ctl_read(file* f, char* buf, size_t len, loff_t* offset);
ssize_t tav_ctl_write(file* f, const char* buf, size_t len, loff_t* offset);

// ---------------------------------------------------------------------------------------
// Configuration decoder (tav_config.cpp).

struct ctl_table;
extern ctl_table tav_root_table[];
extern ctl_table tav_table[];  // the ten settings, ended by a row of numeric name 0

int tav_proc_dostring(ctl_table* table, int write, file* filp, void* buffer, size_t* lenp,
                      loff_t* ppos);
int tav_sysctl_string(ctl_table* table, int* name, int nlen, void* oldval, size_t* oldlenp,
                      void* newval, size_t newlen);
int tav_decode_user_command(const char* procname);
int interface_tav_enable(int enable, const char* if_name);
int tav_ethernet_interfaces();
char* strrep(char* to, const char* from, char old_char, char new_char, size_t room);
boolean is_valid_platform(const char* str, int len);
// The setting buffers, version_str, the map and tav_platform_known as at load time.
void tav_reset_config();
