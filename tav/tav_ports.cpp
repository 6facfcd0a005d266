// What each port last heard, so that a neighbour taking the place of the one a port lost
// (a swapped or moved cable) is told as a change of that port's neighbour, not as an
// addition beside a removal. Ports are known by their kernel names, as operators know
// them, so that a port keeps its memory across a re-registration of its interface. All of
// it is guarded by the table (tav_table_guard).
#include <cstring>

#include "host/memory.h"
#include "tav.h"
#include "tav_rcv.h"
#include "tav_status.h"

namespace {

struct tav_port {
  char name[IFNAMSIZ];         // empty: a free slot
  int live;                    // entries in the table that count in this port
  int peak;                    // the most at once since the port last had none
  ulong changes;               // neighbours that took the place of the one it lost
  ulong used;                  // when it last gained or lost an entry, for reuse
  tav_status_neighbour* lost;  // the only neighbour it had, once it has none; owned
};

tav_port tav_ports[TAV_PORT_SLOTS];
ulong tav_ports_clock;

void tav_port_forget_lost(tav_port& port) {
  kfree(port.lost);
  port.lost = nullptr;
}

// The slot of this name, else the first never used, else the one idle longest; null when
// every slot counts entries. Slots are taken in order, so the walk ends at the first never
// used: it reads only the slots of the ports heard so far.
tav_port* tav_port_for(const char* name) {
  tav_port* spare = nullptr;
  for (tav_port& port : tav_ports) {
    if (!port.name[0]) {
      spare = &port;
      break;
    }
    if (std::strncmp(port.name, name, IFNAMSIZ) == 0) return &port;
    if (port.live == 0 && (!spare || port.used < spare->used)) spare = &port;
  }
  if (!spare) return nullptr;
  tav_port_forget_lost(*spare);
  *spare = tav_port{};
  std::memcpy(spare->name, name, strnlen(name, IFNAMSIZ - 1));
  return spare;
}

bool tav_same_neighbour(const tav_status_neighbour& a, const tav_status_neighbour& b) {
  return a.device_id_len == b.device_id_len && a.port_len == b.port_len &&
         std::memcmp(a.device_id, b.device_id, sizeof a.device_id) == 0 &&
         std::memcmp(a.port, b.port, static_cast<size_t>(a.port_len)) == 0;
}

}  // namespace

void tav_port_link(tav_cache_type* entry) {
  if (!entry->dev || !entry->dev->name[0]) return;
  tav_port* port = tav_port_for(entry->dev->name);
  if (!port) return;
  entry->port_slot = static_cast<int>(port - tav_ports) + 1;
  port->used = ++tav_ports_clock;
  if (++port->live > port->peak) port->peak = port->live;
}

void tav_port_unlink(tav_cache_type* entry) {
  if (entry->port_slot <= 0 || entry->port_slot > TAV_PORT_SLOTS) return;
  tav_port& port = tav_ports[entry->port_slot - 1];
  entry->port_slot = 0;
  port.used = ++tav_ports_clock;
  if (--port.live > 0) return;
  const bool alone = port.peak == 1;
  port.live = 0;
  port.peak = 0;
  tav_port_forget_lost(port);
  // A port that heard several at once is a shared segment: a newcomer there is one more.
  if (!alone) return;
  port.lost = static_cast<tav_status_neighbour*>(kmalloc(sizeof(tav_status_neighbour), GFP_ATOMIC));
  if (port.lost) tav_status_copy_entry(entry, port.lost);
}

tav_status_neighbour* tav_port_replaced(const tav_cache_type* entry) {
  if (entry->port_slot <= 0 || entry->port_slot > TAV_PORT_SLOTS) return nullptr;
  tav_port& port = tav_ports[entry->port_slot - 1];
  tav_status_neighbour* lost = port.lost;
  port.lost = nullptr;
  if (!lost || port.live != 1) {
    kfree(lost);
    return nullptr;
  }
  tav_status_neighbour now;
  tav_status_copy_entry(entry, &now);
  if (tav_same_neighbour(*lost, now)) {
    kfree(lost);
    return nullptr;
  }
  port.changes++;
  return lost;
}

ulong tav_port_changes(const char* name) {
  for (const tav_port& port : tav_ports) {
    if (!port.name[0]) break;
    if (std::strncmp(port.name, name, IFNAMSIZ) == 0) return port.changes;
  }
  return 0;
}

void tav_ports_forget_lost() {
  for (tav_port& port : tav_ports) {
    if (!port.name[0]) break;
    tav_port_forget_lost(port);
  }
}

void tav_ports_reset() {
  for (tav_port& port : tav_ports) {
    if (!port.name[0]) break;
    tav_port_forget_lost(port);
    port = tav_port{};
  }
  tav_ports_clock = 0;
}
