#include "interfaces.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "host/skbuff.h"

namespace linux_host {

namespace {

void copy_name(net_device& dev, const std::string& name) {
  std::memset(dev.name, 0, sizeof dev.name);
  std::memcpy(dev.name, name.data(), std::min(name.size(), sizeof dev.name - 1));
}

bool same_name(const net_device& dev, const std::string& name) {
  return std::strncmp(dev.name, name.c_str(), sizeof dev.name - 1) == 0 &&
         (name.size() >= sizeof dev.name - 1 || dev.name[name.size()] == '\0');
}

u32 prefix_mask(uchar prefixlen) {
  if (prefixlen == 0) return 0;
  if (prefixlen >= 32) return 0xffffffffu;
  return htonl(~0u << (32 - prefixlen));
}

// The kernel keeps primary addresses ahead of secondary ones.
void link_addresses(Interface& itf) {
  std::stable_partition(itf.addresses.begin(), itf.addresses.end(),
                        [](const auto& a) { return !a->secondary; });
  in_ifaddr* next = nullptr;
  for (auto it = itf.addresses.rbegin(); it != itf.addresses.rend(); ++it) {
    (*it)->ifa.ifa_next = next;
    next = &(*it)->ifa;
  }
  itf.inet.ifa_list = next;
}

// An index whose record shows another kind or type of link, or another name and another
// hardware address both, belongs to another interface now (one moved in from another
// namespace can bring its index along): the old record goes, the new one registers.
bool replaced(const Interface& itf, const LinkState& link) {
  if (itf.kind != link.kind || itf.type != link.type) return true;
  const bool other_address =
      link.address && !std::equal(link.address->begin(), link.address->end(), itf.dev.dev_addr);
  return other_address && !same_name(itf.dev, link.name);
}

}  // namespace

Interface* Interfaces::by_index(int ifindex) const {
  auto it = live_.find(ifindex);
  return it == live_.end() ? nullptr : it->second.get();
}

Interface* Interfaces::by_device(const net_device* dev) const {
  for (const auto& [index, itf] : live_)
    if (&itf->dev == dev) return itf.get();
  if (unregistering_ && &unregistering_->dev == dev) return unregistering_;
  return nullptr;
}

net_device* Interfaces::get_by_name(const char* name) {
  for (const auto& [index, itf] : live_) {
    if (std::strncmp(itf->dev.name, name, sizeof itf->dev.name) == 0) {
      itf->refs.fetch_add(1);
      return &itf->dev;
    }
  }
  return nullptr;
}

void Interfaces::put(net_device* dev) {
  if (Interface* itf = by_device(dev)) {
    itf->refs.fetch_sub(1);
    return;
  }
  std::lock_guard guard(retired_mutex_);
  auto it = std::find_if(retired_.begin(), retired_.end(),
                         [&](const auto& itf) { return &itf->dev == dev; });
  if (it != retired_.end() && (*it)->refs.fetch_sub(1) == 1) retired_.erase(it);
}

void Interfaces::add_notifier(notifier_block* nb) { notifiers_.push_back(nb); }

void Interfaces::replay(notifier_block* nb) {
  for (const auto& [index, itf] : live_) {
    nb->notifier_call(nb, NETDEV_REGISTER, &itf->dev);
    if (itf->dev.flags & IFF_UP) nb->notifier_call(nb, NETDEV_UP, &itf->dev);
  }
}

void Interfaces::remove_notifier(notifier_block* nb) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), nb), notifiers_.end());
}

void Interfaces::notify(unsigned long event, Interface& itf) {
  for (notifier_block* nb : notifiers_) nb->notifier_call(nb, event, &itf.dev);
}

void Interfaces::apply_link(const LinkState& link) {
  if (Interface* itf = by_index(link.ifindex))
    update(*itf, link);
  else
    register_link(link);
}

void Interfaces::register_link(const LinkState& link) {
  auto owned = std::make_unique<Interface>();
  Interface& itf = *owned;
  net_device& dev = itf.dev;
  copy_name(dev, link.name);
  dev.ifindex = link.ifindex;
  dev.mtu = link.mtu;
  dev.flags = link.flags;
  if (link.address) std::copy(link.address->begin(), link.address->end(), dev.dev_addr);
  dev.hard_header = eth_header;
  dev.hard_header_len = ETH_HLEN;
  dev.priv_flags = link.inactive_slave ? IFF_SLAVE_INACTIVE : 0;
  itf.inet.dev = &dev;
  dev.ip_ptr = &itf.inet;
  itf.bridge.dev = &dev;
  itf.kind = link.kind;
  itf.master = link.master;
  itf.type = link.type;
  live_.emplace(link.ifindex, std::move(owned));
  link_relations();
  notify(NETDEV_REGISTER, itf);
  if (dev.flags & IFF_UP) notify(NETDEV_UP, itf);
}

void Interfaces::rename(Interface& itf, const std::string& name) {
  copy_name(itf.dev, name);
  notify(NETDEV_CHANGENAME, itf);
}

void Interfaces::update(Interface& itf, const LinkState& link) {
  net_device& dev = itf.dev;
  if (!same_name(dev, link.name)) rename(itf, link.name);
  if (dev.mtu != link.mtu) {
    dev.mtu = link.mtu;
    notify(NETDEV_CHANGEMTU, itf);
  }
  if (link.address && !std::equal(link.address->begin(), link.address->end(), dev.dev_addr)) {
    std::copy(link.address->begin(), link.address->end(), dev.dev_addr);
    notify(NETDEV_CHANGEADDR, itf);
  }
  itf.kind = link.kind;
  itf.master = link.master;
  itf.type = link.type;
  dev.priv_flags = link.inactive_slave ? (dev.priv_flags | IFF_SLAVE_INACTIVE)
                                       : (dev.priv_flags & ~IFF_SLAVE_INACTIVE);
  link_relations();
  const unsigned old_flags = dev.flags;
  dev.flags = link.flags;
  if ((old_flags ^ link.flags) & IFF_UP)
    notify(link.flags & IFF_UP ? NETDEV_UP : NETDEV_DOWN, itf);
  else if ((old_flags ^ link.flags) & (IFF_RUNNING | IFF_LOWER_UP))
    notify(NETDEV_CHANGE, itf);
  // The link partner came back to an interface that stayed up.
  if (old_flags & link.flags & IFF_UP && link.flags & ~old_flags & IFF_LOWER_UP)
    notify(NETDEV_CARRIER_UP, itf);
}

// An interface that goes away is first taken down, then unregistered; its record is freed
// once nothing holds a reference on it.
void Interfaces::remove_link(int ifindex) {
  auto it = live_.find(ifindex);
  if (it == live_.end()) return;
  Interface& itf = *it->second;
  if (itf.dev.flags & IFF_UP) {
    itf.dev.flags &= ~(IFF_UP | IFF_RUNNING);
    notify(NETDEV_DOWN, itf);
  }
  std::unique_ptr<Interface> owned = std::move(it->second);
  live_.erase(it);
  link_relations();
  // As in the kernel, a lookup by name no longer finds it during the event.
  unregistering_ = owned.get();
  notify(NETDEV_UNREGISTER, *owned);
  unregistering_ = nullptr;
  retire(std::move(owned));
}

void Interfaces::retire(std::unique_ptr<Interface> itf) {
  if (itf->refs.load() == 0) {
    itf.reset();
    return;
  }
  std::lock_guard guard(retired_mutex_);
  retired_.push_back(std::move(itf));
}

// Bonding slaves point at their master; bridge ports at their bridge's record.
void Interfaces::link_relations() {
  for (auto& [index, itf] : live_) {
    itf->dev.master = nullptr;
    itf->dev.br_port = nullptr;
    Interface* master = itf->master ? by_index(itf->master) : nullptr;
    if (!master) continue;
    if (master->kind == "bridge") {
      itf->port = net_bridge_port{&master->bridge, &itf->dev};
      itf->dev.br_port = &itf->port;
    } else if (master->kind == "bond") {
      itf->dev.master = &master->dev;
    }
  }
}

void Interfaces::add_address(const AddressState& address) {
  Interface* itf = by_index(address.ifindex);
  if (!itf) return;
  auto it = std::find_if(itf->addresses.begin(), itf->addresses.end(), [&](const auto& a) {
    return a->ifa.ifa_local == address.local && a->ifa.ifa_prefixlen == address.prefixlen;
  });
  if (it == itf->addresses.end()) {
    itf->addresses.push_back(std::make_unique<Address>());
    it = std::prev(itf->addresses.end());
  }
  Address& entry = **it;
  entry.ifa.ifa_local = address.local;
  entry.ifa.ifa_prefixlen = address.prefixlen;
  entry.ifa.ifa_mask = prefix_mask(address.prefixlen);
  entry.secondary = address.secondary;
  link_addresses(*itf);
}

void Interfaces::remove_address(const AddressState& address) {
  Interface* itf = by_index(address.ifindex);
  if (!itf) return;
  std::erase_if(itf->addresses, [&](const auto& a) {
    return a->ifa.ifa_local == address.local && a->ifa.ifa_prefixlen == address.prefixlen;
  });
  link_addresses(*itf);
}

void Interfaces::remove_stale(const std::vector<LinkState>& links) {
  std::map<int, const LinkState*> present;
  for (const auto& link : links) present.emplace(link.ifindex, &link);
  std::vector<int> stale;
  for (const auto& [index, itf] : live_) {
    auto it = present.find(index);
    if (it == present.end() || replaced(*itf, *it->second)) stale.push_back(index);
  }
  for (int index : stale) remove_link(index);
}

bool Interfaces::name_held(const std::string& name, const Interface* other_than) const {
  for (const auto& [index, itf] : live_)
    if (itf.get() != other_than && same_name(itf->dev, name)) return true;
  return false;
}

// A name that no record holds and no link is to get.
std::string Interfaces::spare_name(const std::vector<LinkState>& links) const {
  for (int n = 0;; ++n) {
    const std::string name = "tav-spare" + std::to_string(n);
    const bool wanted = std::any_of(links.begin(), links.end(),
                                    [&](const LinkState& l) { return l.name == name; });
    if (!wanted && !name_held(name, nullptr)) return name;
  }
}

// A record waits while its new name is still another's; records that swap names (a cycle)
// are let through by giving one of them a spare name for a moment, as a person renaming
// them would.
void Interfaces::rename_all(const std::vector<LinkState>& links) {
  std::vector<std::pair<Interface*, std::string>> pending;
  for (const auto& link : links) {
    Interface* itf = by_index(link.ifindex);
    if (itf && !same_name(itf->dev, link.name)) pending.emplace_back(itf, link.name);
  }
  for (size_t round = 0; !pending.empty() && round <= 2 * links.size(); ++round) {
    const size_t before = pending.size();
    std::erase_if(pending, [&](const auto& p) {
      if (name_held(p.second, p.first)) return false;
      rename(*p.first, p.second);
      return true;
    });
    if (pending.size() == before) rename(*pending.front().first, spare_name(links));
  }
}

void Interfaces::reconcile(const std::vector<LinkState>& links,
                           const std::vector<AddressState>& addresses) {
  remove_stale(links);
  rename_all(links);
  for (const auto& link : links) apply_link(link);
  for (auto& [index, itf] : live_) itf->addresses.clear();
  for (const auto& address : addresses) add_address(address);
  for (auto& [index, itf] : live_) link_addresses(*itf);
}

std::vector<const Interface*> Interfaces::all() const {
  std::vector<const Interface*> out;
  for (const auto& [index, itf] : live_) out.push_back(itf.get());
  return out;
}

void Interfaces::clear() {
  live_.clear();
  std::lock_guard guard(retired_mutex_);
  retired_.clear();
}

size_t Interfaces::retained() const {
  std::lock_guard guard(retired_mutex_);
  return retired_.size();
}

}  // namespace linux_host
