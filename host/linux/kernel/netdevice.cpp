// The host API's interface, notifier, rtnl and transmit calls on the real host.
#include <mutex>

#include "host/lock.h"
#include "host/netdevice.h"
#include "host/skbuff.h"
#include "linux_host.h"

using linux_host::instance;

net_device* dev_get_by_name(const char* name) {
  return name ? instance().interfaces.get_by_name(name) : nullptr;
}

void dev_put(net_device* dev) {
  if (dev) instance().interfaces.put(dev);
}

void dev_set_allmulti(net_device* dev, int inc) {
  if (linux_host::Interface* itf = instance().interfaces.by_device(dev))
    instance().packets.set_allmulti(*itf, inc);
}

int register_netdevice_notifier(notifier_block* nb) {
  std::lock_guard rtnl(instance().rtnl);
  instance().interfaces.add_notifier(nb);
  instance().interfaces.replay(nb);
  return 0;
}

int unregister_netdevice_notifier(notifier_block* nb) {
  std::lock_guard rtnl(instance().rtnl);
  instance().interfaces.remove_notifier(nb);
  return 0;
}

int rtnl_trylock() { return instance().rtnl.try_lock() ? 1 : 0; }
void rtnl_lock() { instance().rtnl.lock(); }
void rtnl_unlock() { instance().rtnl.unlock(); }

int dev_queue_xmit(sk_buff* skb) { return instance().packets.transmit(skb); }
