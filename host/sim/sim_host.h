// The simulated host's one instance: every service's state, so that reset() can make a
// new host in one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/timer_list.h"
#include "host/netdevice.h"
#include "host/sim.h"

namespace sim {

struct Interface {
  net_device dev{};
  std::unique_ptr<in_device> inet;
  std::vector<std::unique_ptr<in_ifaddr>> addresses;
  net_bridge_port port{};        // used while this interface is a bridge port
  std::unique_ptr<net_bridge> bridge;  // set once this interface is used as a bridge
  int allmulti = 0;
  int refs = 0;
  uchar atalk_data = 0;
  uchar dn_data = 0;
};

// A countdown that arms a fault: the (n+1)th call from when it was armed fails, and all
// later ones until cleared.
class FaultCountdown {
 public:
  void arm(long n) { remaining_.store(n); }
  void clear() { remaining_.store(-1); }
  bool should_fail() {
    long r = remaining_.load();
    while (r > 0) {
      if (remaining_.compare_exchange_weak(r, r - 1)) return false;
    }
    return r == 0;
  }
 private:
  std::atomic<long> remaining_{-1};
};

struct Host {
  // Memory.
  std::mutex memory_mutex;
  std::unordered_map<const void*, size_t> blocks;
  long allocations_made = 0;
  FaultCountdown alloc_fault;
  std::function<void(size_t)> alloc_watch;
  FaultCountdown copy_fault;
  FaultCountdown proc_fault;
  std::atomic<bool> sysctl_fault{false};

  // Log.
  std::mutex log_mutex;
  std::vector<std::string> log;
  bool echo_log = false;
  std::function<void(const std::string&)> log_watch;

  // Time.
  std::atomic<ulong> ticks{kStartJiffies};
  host::TimerList timers;

  // Interfaces.
  std::recursive_mutex net_mutex;
  std::vector<std::unique_ptr<Interface>> interfaces;
  int next_ifindex = 1;
  std::vector<notifier_block*> notifiers;
  std::atomic<bool> rtnl_held{false};
  std::atomic<bool> rtnl_busy{false};

  // Transmission.
  std::mutex sent_mutex;
  std::vector<SentFrame> sent;

  // Random bytes.
  std::atomic<uint64_t> random_state{0x7461762d73696dull};
};

Host& host();
Interface* find(std::string_view name);
// Allocation that no fault reaches: the host's own buffers (received frames).
void* host_alloc(size_t size);
// Makes the caller processor 0 and numbers other threads from 1 again (sim_smp.cpp).
void reset_cpus();

}  // namespace sim
