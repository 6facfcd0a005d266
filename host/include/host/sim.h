// The simulated host's driver: tests, fuzzers and benchmarks use the appliance through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/netdevice.h"
#include "host/timer.h"
#include "host/types.h"

namespace sim {

inline constexpr ulong kStartJiffies = 100000;

// A new host: no interfaces, no files, the hook empty, jiffies at kStartJiffies, logs and
// sent frames empty, no faults armed. Blocks still allocated from the old host are freed.
void reset();

// A hardware address, given as bytes ({0x02, 0, 0, 0, 0, 1}) or as text ("02:00:00:00:00:01").
struct MacAddress : std::vector<uchar> {
  using std::vector<uchar>::vector;
  MacAddress(const char* text);
};

struct InterfaceSpec {
  std::string name;
  MacAddress mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::optional<std::string> ipv4;  // dotted quad; none or "": the interface has no IPv4 data
  unsigned mtu = 1500;
  bool up = true;
};

// Registers an interface as the kernel would (register event, then up event if up).
// Interfaces get the indexes 1, 2, 3, ... in the order they are added.
net_device* add_interface(const InterfaceSpec& wanted);
void set_up(std::string_view name, bool up);
// The carrier: lost or back (the link partner went or came back) on an interface that
// stays up, as a NETDEV_CHANGE, followed on its return by NETDEV_CARRIER_UP.
void set_carrier(std::string_view name, bool present);
void remove_interface(std::string_view name);
void rename_interface(std::string_view name, std::string_view new_name);
net_device* find_interface(std::string_view name);

// IPv4 data: give the interface an IPv4 configuration with this address list (possibly
// empty); none removes the configuration.
void set_ipv4(std::string_view name, std::optional<std::vector<std::string>> addresses);
void set_appletalk(std::string_view name, bool present);
void set_decnet(std::string_view name, bool present);
void set_inactive_slave(std::string_view name, bool inactive);
void set_master(std::string_view slave, std::string_view master);  // "" clears
void set_bridge_port(std::string_view port, std::string_view bridge);  // "" clears
int allmulti_count(std::string_view name);

// Makes rtnl_trylock fail while set.
void set_rtnl_busy(bool busy);

// Moves jiffies and runs the timers that fall due, in expiry order.
void advance_ms(ulong ms);
ulong now();
bool timer_armed(const timer_list* timer);

struct SentFrame {
  std::string dev;
  std::vector<uchar> bytes;  // from the 802.3 header on
};
std::vector<SentFrame> take_sent();

// Hands a frame (802.3 header on) to tav_handle_frame_hook, as the receive path would.
// Returns false when the frame could not be delivered (no such interface, no hook,
// shorter than an 802.3 header, or no memory for the buffer).
bool receive(std::string_view dev_name, const std::vector<uchar>& bytes);
bool receive(std::string_view dev_name, std::span<const uchar> bytes);

struct ReadResult {
  long status = 0;  // byte count, or a negative error number
  std::string data;
};
// One read call on a /proc path as a process with that uid; the file's mode is checked.
ReadResult read_file(std::string_view path, loff_t offset = 0, size_t len = 65536,
                     unsigned uid = 0);
// One write call, same rules; the count or a negative error number.
long write_file(std::string_view path, std::string_view text, unsigned uid = 0);
struct DirEntry {
  std::string name;
  unsigned mode = 0;  // file-type bits and permissions
  std::string link_target;  // for symbolic links
};
std::vector<DirEntry> list_dir(std::string_view path);
bool path_exists(std::string_view path);
// The numeric sysctl call (e.g. {3, 98, 101}) as a process with that uid: stores a new
// value through the row's strategy handler, or reads the value into a buffer of `len`
// bytes. 0 or a negative error number; a refused call (-EPERM) reaches no handler.
long sysctl_write(const std::vector<int>& name, std::string_view value, unsigned uid = 0);
ReadResult sysctl_read(const std::vector<int>& name, size_t len = 4096, unsigned uid = 0);

// The log lines written since the last call, exactly as written.
std::vector<std::string> take_log();

// Watchers that let a test look at the module in the middle of its work, on the thread
// doing it: `watch` is called with every log line as it is written / with the size of every
// allocation through the host, before it is made. An empty function stops the watching.
// Set them while no other thread uses the host; reset() clears them.
void watch_log(std::function<void(const std::string& line)> watch);
void watch_alloc(std::function<void(size_t size)> watch);

// The (n+1)th allocation / user copy from now on fails, and every one after it until
// cleared.
void fail_alloc_after(long n);
void fail_copy_after(long n);
// The (n+1)th proc entry creation (directory, file or link) from now on fails, and every
// one after it until cleared.
void fail_proc_after(long n);
// The next sysctl registrations fail until cleared.
void fail_sysctl_register(bool fail);
void clear_faults();
long allocations_outstanding();
size_t bytes_outstanding();  // their sizes, added up
long allocations_made();  // since reset

}  // namespace sim
