// The real Linux host: what a program that runs the module (tavd, the tests) calls to
// start and stop the host services and to enter the module from process context.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/types.h"
#include "linux_host/defaults.h"

namespace linux_host {

struct Options {
  unsigned receive_threads = kDefaultReceiveThreads;
  unsigned max_neighbours = 256;  // each receive ring is sized for this many neighbours
};

// Reads the interfaces from rtnetlink and starts the timer loop, the netlink thread and
// the frames' intake. Returns an empty text, or what went wrong.
std::string start(const Options& options = {});
// Waits until the receive rings, which start sets up in the background while frames are
// taken in another way, take the frames in: an empty text, or what went wrong.
std::string wait_for_rings();
// Lets the threads that take outside input in start reading it: frames, which wait in
// their sockets until then, and file requests, which wait in the kernel. Once the daemon
// may parse strangers' bytes: after its privilege drop.
void open_inputs();
// For a daemon started as root, before open_inputs: each thread's first handling of
// outside input (NAME says which) checks that the process no longer runs as root. Debug
// builds end the process otherwise; release builds do not check.
void expect_unprivileged_input();
#if defined(NDEBUG)
inline void check_unprivileged_input(const char*) {}
#else
void check_unprivileged_input(const char* name);
#endif
// Waits for the last of the start's work in the background (it waits for the kernel), so
// that nothing of the start runs any more.
void finish_start();
// Stops every host thread and gives up the claim below. The module must have been stopped
// first.
void stop();
// Takes no frame in from now on: the receive threads end and close their rings side by
// side, in the background, while the caller goes on (stop waits for them). Frames are
// still sent.
void stop_receiving();

// One daemon per network namespace and one per root: claims the caller's network namespace
// and ROOT until stop(), with locks that only root can take. A holder on its way out is
// waited for a little. An empty text, or, when another daemon holds either, a message that
// names it (its process ID, and the root it serves).
std::string claim_namespace_and_root(const std::string& root);
// Gives the claim up before stop(), removing its files: for a process forked from the
// daemon that holds the claim on its behalf (tavd's privileged part).
void release_claim();

// Held by a thread while it calls into the module from process context (module start and
// stop, configuration, the module's views): interface records stay as they are meanwhile.
// Not nested. Debug builds abort on module code entered without it, and on a nested one.
class ModuleContext {
 public:
  ModuleContext();
  ~ModuleContext();
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;
};

// The way in for the daemon's own threads (control, metrics): runs `work` in a module
// context and returns what it returns. `work` must not enter one again, as
// read_proc_file and write_proc_file (linux_host/files.h) do.
template <typename Work>
decltype(auto) in_module(Work&& work) {
  ModuleContext context;
  return std::forward<Work>(work)();
}

struct Stats {
  ulong frames_received = 0;   // handed to the receive hook
  ulong frames_dropped = 0;    // lost by the receive sockets for want of room, or taken
                               // off them but not handed on
  ulong ring_freezes = 0;      // times a receive ring froze because every block was full
  ulong frames_sent = 0;
  ulong send_errors = 0;
  ulong timer_passes = 0;
  long timer_late_max_us = 0;  // how long after its tick a timer pass started, at worst
                               // (since the start, or since the last peak reset)
  ulong netlink_resyncs = 0;
};
Stats stats();

// An interface record as the host holds it.
struct InterfaceView {
  int ifindex = 0;
  std::string name;
  bool up = false;
  unsigned mtu = 0;
  std::vector<std::string> ipv4;  // "192.0.2.1/24", primary addresses first
};
// Every interface record, in index order.
std::vector<InterfaceView> interfaces();
// Starts a new period for the peak figures.
void reset_peaks();

// Gives the pages that only the start needed back to the system; called once the daemon
// serves.
void release_startup_pages();

}  // namespace linux_host
