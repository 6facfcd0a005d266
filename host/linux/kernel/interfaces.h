// The interface records (net_device and what hangs off it), kept as rtnetlink reports
// the kernel's interfaces, and the interface events delivered to the notifiers.
//
// Changes come only from the netlink thread, holding RecordLock exclusively and Rtnl;
// lookups are made by module contexts, holding RecordLock shared.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/netdevice.h"

namespace linux_host {

// One link as rtnetlink describes it.
struct LinkState {
  int ifindex = 0;
  std::string name;
  unsigned flags = 0;
  unsigned mtu = 0;
  unsigned short type = 0;  // ARPHRD_*
  std::optional<std::array<uchar, ETH_ALEN>> address;
  int master = 0;  // ifindex of the bridge or bond it belongs to, or 0
  std::string kind;  // "bridge", "bond", "veth", ... or empty
  bool inactive_slave = false;
};

struct AddressState {
  int ifindex = 0;
  u32 local = 0;  // network byte order
  uchar prefixlen = 0;
  bool secondary = false;
};

struct Address {
  in_ifaddr ifa{};
  bool secondary = false;
};

struct Interface {
  net_device dev{};
  in_device inet{};
  std::vector<std::unique_ptr<Address>> addresses;  // in list order
  net_bridge bridge{};  // when this is a bridge: its bridge record
  net_bridge_port port{};  // when this is a bridge port
  std::string kind;
  int master = 0;
  unsigned short type = 0;
  int allmulti = 0;  // guarded by Rtnl
  std::atomic<int> refs{0};
};

class Interfaces {
 public:
  // Changes (netlink thread).
  void apply_link(const LinkState& link);
  void remove_link(int ifindex);
  void add_address(const AddressState& address);
  void remove_address(const AddressState& address);
  // Makes the records what a full dump says, with the events the kernel would have sent:
  // links that are gone (or whose index now belongs to another interface) go first, then
  // renames, ordered so that no two records ever share a name, then the other changes and
  // the new links; addresses are replaced.
  void reconcile(const std::vector<LinkState>& links, const std::vector<AddressState>& addresses);

  // Lookups (module contexts).
  Interface* by_index(int ifindex) const;
  // Also finds the record whose unregister event is being delivered: the notifiers still
  // lower its all-multicast count and drop their references then.
  Interface* by_device(const net_device* dev) const;
  net_device* get_by_name(const char* name);
  void put(net_device* dev);

  // Notifiers (Rtnl held).
  void add_notifier(notifier_block* nb);
  // The kernel's replay for a new notifier: register, then up when up, for every record.
  void replay(notifier_block* nb);
  void remove_notifier(notifier_block* nb);

  // Frees every record (host stop, after the module is gone).
  void clear();
  // Unregistered records kept for the references still held on them.
  size_t retained() const;
  // Every live record, in index order.
  std::vector<const Interface*> all() const;

 private:
  void notify(unsigned long event, Interface& itf);
  void update(Interface& itf, const LinkState& link);
  void register_link(const LinkState& link);
  void rename(Interface& itf, const std::string& name);
  void remove_stale(const std::vector<LinkState>& links);
  void rename_all(const std::vector<LinkState>& links);
  bool name_held(const std::string& name, const Interface* other_than) const;
  std::string spare_name(const std::vector<LinkState>& links) const;
  void link_relations();
  void retire(std::unique_ptr<Interface> itf);

  std::map<int, std::unique_ptr<Interface>> live_;
  Interface* unregistering_ = nullptr;  // off the list, its unregister event under way
  std::vector<notifier_block*> notifiers_;
  mutable std::mutex retired_mutex_;
  std::vector<std::unique_ptr<Interface>> retired_;  // unregistered, still referenced
};

}  // namespace linux_host
