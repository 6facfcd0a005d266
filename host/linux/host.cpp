#include <mutex>
#include <shared_mutex>

#include "linux_host.h"

namespace linux_host {

Host& instance() {
  static Host the_host;
  return the_host;
}

Host::~Host() { stop(); }

std::string start(const Options& options) {
  Host& h = instance();
  if (h.started) return {};
  std::string error = h.timers.start();
  if (error.empty()) error = h.packets.start(options.receive_threads);
  if (error.empty()) error = h.netlink.start();
  h.started = true;
  if (!error.empty()) stop();
  return error;
}

void stop() {
  Host& h = instance();
  if (h.files) {
    h.files->unmount();
    h.files.reset();
  }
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

ModuleContext::ModuleContext() { instance().records.lock_shared(); }
ModuleContext::~ModuleContext() { instance().records.unlock_shared(); }

Stats stats() {
  Host& h = instance();
  Stats s;
  s.frames_received = h.packets.received();
  s.frames_dropped = h.packets.dropped();
  s.frames_sent = h.packets.sent();
  s.send_errors = h.packets.send_errors();
  s.timer_passes = h.timers.passes();
  s.timer_late_max_us = h.timers.late_max_us();
  s.netlink_resyncs = h.netlink.resyncs();
  return s;
}

void reset_peaks() { instance().timers.reset_lateness(); }

}  // namespace linux_host
