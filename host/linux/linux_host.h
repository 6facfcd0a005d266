// The real host's one instance: every service's state.
#pragma once

#include <memory>

#include "fuse_server.h"
#include "host_locks.h"
#include "interfaces.h"
#include "linux_host/host.h"
#include "netlink.h"
#include "daemon_claim.h"
#include "packet_io.h"
#include "timer_loop.h"

namespace linux_host {

// Blocks of this size and more (report buffers, snapshots of open files) are mapped
// blocks of their own, which go back to the system as soon as they are freed (host.cpp),
// but for the one the heap keeps for the next report (memory.cpp).
inline constexpr size_t kMappedBlock = 64 * 1024;

struct Host {
  RecordLock records;
  Rtnl rtnl;
  Interfaces interfaces;
  TimerLoop timers;
  PacketIo packets;
  Netlink netlink;
  std::unique_ptr<FuseServer> files;
  std::unique_ptr<DaemonClaim> claim;
  bool started = false;

  ~Host();
};

Host& instance();

}  // namespace linux_host
