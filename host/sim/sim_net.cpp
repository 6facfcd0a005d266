// Interfaces, their relations and events, the interface-configuration lock, transmission
// and reception.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_hook.h"
#include "host/lock.h"
#include "host/skbuff.h"
#include "sim_host.h"

namespace sim {

namespace {

[[noreturn]] void misuse(const char* what, std::string_view name) {
  std::fprintf(stderr, "sim host: %s: %.*s\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

Interface& must_find(std::string_view name) {
  Interface* itf = find(name);
  if (!itf) misuse("no such interface", name);
  return *itf;
}

// Interface events reach the notifiers one at a time, with the interface-configuration
// lock held, as the kernel delivers them.
class RtnlHeld {
 public:
  RtnlHeld() {
    bool expected = false;
    while (!host().rtnl_held.compare_exchange_weak(expected, true)) expected = false;
  }
  ~RtnlHeld() { host().rtnl_held.store(false); }
};

void notify_all(unsigned long event, net_device* dev) {
  std::vector<notifier_block*> notifiers;
  {
    std::lock_guard lock(host().net_mutex);
    notifiers = host().notifiers;
  }
  for (notifier_block* nb : notifiers) nb->notifier_call(nb, event, dev);
}

void notify(unsigned long event, net_device* dev) {
  RtnlHeld rtnl;
  notify_all(event, dev);
}

u32 parse_ipv4(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) misuse("bad IPv4 address", text);
  return addr.s_addr;
}

void assign_ipv4(Interface& itf, const std::optional<std::vector<std::string>>& addresses) {
  itf.addresses.clear();
  if (!addresses) {
    itf.inet.reset();
    itf.dev.ip_ptr = nullptr;
    return;
  }
  if (!itf.inet) itf.inet = std::make_unique<in_device>();
  itf.inet->dev = &itf.dev;
  in_ifaddr* prev = nullptr;
  for (const auto& text : *addresses) {
    auto ifa = std::make_unique<in_ifaddr>();
    ifa->ifa_local = parse_ipv4(text);
    ifa->ifa_prefixlen = 24;
    (prev ? prev->ifa_next : itf.inet->ifa_list) = ifa.get();
    prev = ifa.get();
    itf.addresses.push_back(std::move(ifa));
  }
  if (addresses->empty()) itf.inet->ifa_list = nullptr;
  itf.dev.ip_ptr = itf.inet.get();
}

void detach_relations_to(net_device* gone) {
  for (auto& other : host().interfaces) {
    if (other->dev.master == gone) other->dev.master = nullptr;
    if (other->dev.br_port && other->dev.br_port->br && other->dev.br_port->br->dev == gone)
      other->dev.br_port = nullptr;
  }
}

}  // namespace

MacAddress::MacAddress(const char* text) {
  unsigned b[ETH_ALEN] = {};
  if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != ETH_ALEN)
    misuse("bad hardware address", text);
  for (unsigned byte : b) push_back(static_cast<uchar>(byte));
}

Interface* find(std::string_view name) {
  std::lock_guard lock(host().net_mutex);
  for (auto& itf : host().interfaces)
    if (name == itf->dev.name) return itf.get();
  return nullptr;
}

net_device* find_interface(std::string_view name) {
  Interface* itf = find(name);
  return itf ? &itf->dev : nullptr;
}

net_device* add_interface(const InterfaceSpec& wanted) {
  if (wanted.name.empty() || wanted.name.size() >= IFNAMSIZ) misuse("bad interface name", wanted.name);
  if (find(wanted.name)) misuse("interface exists", wanted.name);
  auto itf = std::make_unique<Interface>();
  net_device& dev = itf->dev;
  std::memcpy(dev.name, wanted.name.data(), wanted.name.size());
  dev.mtu = wanted.mtu;
  dev.ifindex = host().next_ifindex++;
  std::copy_n(wanted.mac.begin(), std::min<size_t>(wanted.mac.size(), ETH_ALEN), dev.dev_addr);
  dev.hard_header = eth_header;
  dev.hard_header_len = ETH_HLEN;
  if (wanted.ipv4 && !wanted.ipv4->empty()) assign_ipv4(*itf, std::vector<std::string>{*wanted.ipv4});
  {
    std::lock_guard lock(host().net_mutex);
    host().interfaces.push_back(std::move(itf));
  }
  notify(NETDEV_REGISTER, &dev);
  if (wanted.up) set_up(wanted.name, true);
  return &dev;
}

void set_up(std::string_view name, bool up) {
  Interface& itf = must_find(name);
  const bool is_up = itf.dev.flags & IFF_UP;
  if (is_up == up) return;
  if (up) {
    itf.dev.flags |= IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
    notify(NETDEV_UP, &itf.dev);
  } else {
    itf.dev.flags &= ~(IFF_UP | IFF_RUNNING | IFF_LOWER_UP);
    notify(NETDEV_DOWN, &itf.dev);
  }
}

void set_carrier(std::string_view name, bool present) {
  Interface& itf = must_find(name);
  const bool had = itf.dev.flags & IFF_LOWER_UP;
  if (had == present) return;
  if (present)
    itf.dev.flags |= IFF_RUNNING | IFF_LOWER_UP;
  else
    itf.dev.flags &= ~(IFF_RUNNING | IFF_LOWER_UP);
  RtnlHeld rtnl;
  notify_all(NETDEV_CHANGE, &itf.dev);
  if (present && (itf.dev.flags & IFF_UP)) notify_all(NETDEV_CARRIER_UP, &itf.dev);
}

void remove_interface(std::string_view name) {
  Interface& itf = must_find(name);
  if (itf.dev.flags & IFF_UP) set_up(name, false);
  notify(NETDEV_UNREGISTER, &itf.dev);
  if (itf.refs != 0) misuse("interface removed while a reference is held", name);
  std::lock_guard lock(host().net_mutex);
  detach_relations_to(&itf.dev);
  auto& all = host().interfaces;
  all.erase(std::find_if(all.begin(), all.end(), [&](auto& p) { return p.get() == &itf; }));
}

void rename_interface(std::string_view name, std::string_view new_name) {
  Interface& itf = must_find(name);
  if (new_name.empty() || new_name.size() >= IFNAMSIZ) misuse("bad interface name", new_name);
  std::memset(itf.dev.name, 0, sizeof itf.dev.name);
  std::memcpy(itf.dev.name, new_name.data(), new_name.size());
  notify(NETDEV_CHANGENAME, &itf.dev);
}

void set_ipv4(std::string_view name, std::optional<std::vector<std::string>> addresses) {
  assign_ipv4(must_find(name), addresses);
}

void set_appletalk(std::string_view name, bool present) {
  Interface& itf = must_find(name);
  itf.dev.atalk_ptr = present ? &itf.atalk_data : nullptr;
}

void set_decnet(std::string_view name, bool present) {
  Interface& itf = must_find(name);
  itf.dev.dn_ptr = present ? &itf.dn_data : nullptr;
}

void set_inactive_slave(std::string_view name, bool inactive) {
  Interface& itf = must_find(name);
  if (inactive)
    itf.dev.priv_flags |= IFF_SLAVE_INACTIVE;
  else
    itf.dev.priv_flags &= ~IFF_SLAVE_INACTIVE;
}

void set_master(std::string_view slave, std::string_view master) {
  Interface& itf = must_find(slave);
  itf.dev.master = master.empty() ? nullptr : &must_find(master).dev;
}

void set_bridge_port(std::string_view port, std::string_view bridge) {
  Interface& itf = must_find(port);
  if (bridge.empty()) {
    itf.dev.br_port = nullptr;
    return;
  }
  Interface& br = must_find(bridge);
  if (!br.bridge) br.bridge = std::make_unique<net_bridge>(net_bridge{&br.dev});
  itf.port = net_bridge_port{br.bridge.get(), &itf.dev};
  itf.dev.br_port = &itf.port;
}

int allmulti_count(std::string_view name) { return must_find(name).allmulti; }

void set_rtnl_busy(bool busy) { host().rtnl_busy.store(busy); }

std::vector<SentFrame> take_sent() {
  auto& h = host();
  std::lock_guard lock(h.sent_mutex);
  std::vector<SentFrame> frames;
  frames.swap(h.sent);
  return frames;
}

bool receive(std::string_view dev_name, const std::vector<uchar>& bytes) {
  return receive(dev_name, std::span<const uchar>(bytes));
}

bool receive(std::string_view dev_name, std::span<const uchar> bytes) {
  Interface* itf = find(dev_name);
  if (!itf || bytes.size() < static_cast<size_t>(ETH_HLEN)) return false;
  void* block = host_alloc(sizeof(sk_buff) + bytes.size());
  if (!block) return false;
  auto* skb = new (block) sk_buff{};
  skb->head = static_cast<uchar*>(block) + sizeof(sk_buff);
  skb->end = skb->head + bytes.size();
  std::memcpy(skb->head, bytes.data(), bytes.size());
  skb->data = skb->head;
  skb->tail = skb->end;
  skb->len = static_cast<unsigned>(bytes.size());
  skb->dev = &itf->dev;
  skb_pull(skb, ETH_HLEN);  // as the Ethernet receive path leaves it
  skb->network_header = skb->data;
  return host::deliver_frame(skb, &itf->dev);
}

}  // namespace sim

net_device* dev_get_by_name(const char* name) {
  sim::Interface* itf = sim::find(name);
  if (!itf) return nullptr;
  std::lock_guard lock(sim::host().net_mutex);
  ++itf->refs;
  return &itf->dev;
}

void dev_put(net_device* dev) {
  std::lock_guard lock(sim::host().net_mutex);
  for (auto& itf : sim::host().interfaces)
    if (&itf->dev == dev) --itf->refs;
}

void dev_set_allmulti(net_device* dev, int inc) {
  std::lock_guard lock(sim::host().net_mutex);
  for (auto& itf : sim::host().interfaces)
    if (&itf->dev == dev) itf->allmulti += inc;
}

int rtnl_trylock() {
  auto& h = sim::host();
  if (h.rtnl_busy.load()) return 0;
  bool expected = false;
  return h.rtnl_held.compare_exchange_strong(expected, true) ? 1 : 0;
}

// The busy switch only makes tries fail; a waiting caller still gets the lock.
void rtnl_lock() {
  bool expected = false;
  while (!sim::host().rtnl_held.compare_exchange_weak(expected, true)) expected = false;
}

void rtnl_unlock() { sim::host().rtnl_held.store(false); }

int register_netdevice_notifier(notifier_block* nb) {
  auto& h = sim::host();
  sim::RtnlHeld rtnl;
  {
    std::lock_guard lock(h.net_mutex);
    h.notifiers.push_back(nb);
  }
  std::vector<net_device*> devices;
  {
    std::lock_guard lock(h.net_mutex);
    for (auto& itf : h.interfaces) devices.push_back(&itf->dev);
  }
  for (net_device* dev : devices) {
    nb->notifier_call(nb, NETDEV_REGISTER, dev);
    if (dev->flags & IFF_UP) nb->notifier_call(nb, NETDEV_UP, dev);
  }
  return 0;
}

int unregister_netdevice_notifier(notifier_block* nb) {
  auto& h = sim::host();
  sim::RtnlHeld rtnl;
  std::lock_guard lock(h.net_mutex);
  auto& all = h.notifiers;
  all.erase(std::remove(all.begin(), all.end(), nb), all.end());
  return 0;
}

int dev_queue_xmit(sk_buff* skb) {
  if (!skb) return 0;
  auto& h = sim::host();
  {
    std::lock_guard lock(h.sent_mutex);
    h.sent.push_back({skb->dev ? skb->dev->name : "", std::vector<uchar>(skb->data, skb->tail)});
  }
  kfree_skb(skb);
  return 0;
}
