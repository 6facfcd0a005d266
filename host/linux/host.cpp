#include <arpa/inet.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <mutex>
#include <shared_mutex>

#include "linux_host.h"

namespace linux_host {

Host& instance() {
  static Host the_host;
  return the_host;
}

Host::~Host() { stop(); }

namespace {

InterfaceView view_of(const Interface& itf) {
  InterfaceView v{itf.dev.ifindex, itf.dev.name, (itf.dev.flags & IFF_UP) != 0, itf.dev.mtu, {}};
  for (const in_ifaddr* a = itf.inet.ifa_list; a; a = a->ifa_next) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a->ifa_local, text, sizeof text);
    v.ipv4.push_back(std::string(text) + "/" + std::to_string(a->ifa_prefixlen));
  }
  return v;
}

}  // namespace

std::string start(const Options& options) {
  Host& h = instance();
  if (h.started) return {};
  // Set once, the C library no longer raises the limit after a large block is freed,
  // which would leave the next ones in a heap that does not shrink.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlock));
  std::string error = h.timers.start();
  if (error.empty()) error = h.packets.start(options.receive_threads, RingGeometry::for_neighbours(options.max_neighbours));
  if (error.empty()) error = h.netlink.start();
  h.started = true;
  if (!error.empty()) stop();
  return error;
}

std::string wait_for_rings() {
  Host& h = instance();
  return h.started ? h.packets.wait_rings() : std::string();
}

void open_inputs() {
  Host& h = instance();
  if (h.files) h.files->serve();
  if (h.started) h.packets.open_intake();
}

namespace {
std::atomic<bool> unprivileged_input_expected{false};
}  // namespace

void expect_unprivileged_input() { unprivileged_input_expected = true; }

#if !defined(NDEBUG)
// Once per thread: the drop holds for every thread at once and is never undone.
void check_unprivileged_input(const char* name) {
  thread_local bool checked = false;
  if (checked || !unprivileged_input_expected.load(std::memory_order_relaxed)) return;
  checked = true;
  if (geteuid() != 0) return;
  std::fprintf(stderr, "<2>tavd: %s handled as root, before the privilege drop; stopping\n", name);
  std::abort();
}
#endif

void finish_start() {
  Host& h = instance();
  if (h.started) h.packets.finish_start();
}

void stop() {
  Host& h = instance();
  if (h.files) {
    h.files->unmount();
    h.files.reset();
  }
  h.claim.reset();
  if (!h.started) return;
  h.packets.stop();
  h.netlink.stop();
  h.timers.stop();
  {
    std::unique_lock records(h.records);
    h.interfaces.clear();
  }
  h.started = false;
}

void stop_receiving() {
  Host& h = instance();
  if (h.started) h.packets.begin_stop();
}

std::string claim_namespace_and_root(const std::string& root) {
  Host& h = instance();
  if (h.claim) return {};
  auto fresh = std::make_unique<DaemonClaim>();
  std::string error = fresh->claim(root);
  if (error.empty()) h.claim = std::move(fresh);
  return error;
}

void release_claim() { instance().claim.reset(); }

ModuleContext::ModuleContext() { instance().records.lock_shared(); }
ModuleContext::~ModuleContext() { instance().records.unlock_shared(); }

Stats stats() {
  Host& h = instance();
  Stats s;
  s.frames_received = h.packets.received();
  s.frames_dropped = h.packets.dropped();
  s.ring_freezes = h.packets.ring_freezes();
  s.frames_sent = h.packets.sent();
  s.send_errors = h.packets.send_errors();
  s.timer_passes = h.timers.passes();
  s.timer_late_max_us = h.timers.late_max_us();
  s.netlink_resyncs = h.netlink.resyncs();
  return s;
}

std::vector<InterfaceView> interfaces() {
  ModuleContext context;  // the records stay still meanwhile
  std::vector<InterfaceView> out;
  for (const Interface* itf : instance().interfaces.all()) out.push_back(view_of(*itf));
  return out;
}

void reset_peaks() { instance().timers.reset_lateness(); }

}  // namespace linux_host
