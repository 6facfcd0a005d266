// Settings and device records, advertisement cycle, device registry, module start/stop.
// (Being written.)
#include <cstdio>
#include <cstring>

#include "tav.h"

int tav_dev_debug = 0;
tav_common* tavcommon = nullptr;
std::atomic<boolean> tav_platform_known{0};
spinlock_t tav_settings_lock;
tav_netdevice* tavdevice_list = nullptr;
rwlock_t tavdevice_lock;
tav_eth EthInterfaces[TAV_MAX_ETH_INTERFACES];
int nTotalEthInterfaceNumber = 0;
const int advertisement_version = 1;
timer_list tav_timer;
timer_list tav_ager_timer;
timer_list tav_multicast_timer;

boolean tav_mapif_hton(const char* from, char* to) {
  std::snprintf(to, TAV_MAPPED_NAME_ROOM, "%s", from);
  return 0;
}
int enable_tav() { return 0; }
int disable_tav() { return 0; }
int init_module() { return 0; }
void cleanup_module() {}
