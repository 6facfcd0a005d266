// Network interfaces, their IPv4 data, bonding and bridge relations, and interface events.
#pragma once

#include <atomic>

#include "host/types.h"

inline constexpr int IFNAMSIZ = 16;
inline constexpr int ETH_ALEN = 6;
inline constexpr int ETH_HLEN = 14;
inline constexpr unsigned short ETH_P_802_3 = 0x0001;  // an 802.3 frame with a length field

inline constexpr unsigned IFF_UP = 0x01;
inline constexpr unsigned IFF_RUNNING = 0x40;
inline constexpr unsigned IFF_LOWER_UP = 0x10000;  // the carrier is present
inline constexpr unsigned IFF_SLAVE_INACTIVE = 0x4;  // in priv_flags

// Interface events, in the kernel's numbering.
inline constexpr unsigned long NETDEV_UP = 1;
inline constexpr unsigned long NETDEV_DOWN = 2;
inline constexpr unsigned long NETDEV_REBOOT = 3;
inline constexpr unsigned long NETDEV_CHANGE = 4;
inline constexpr unsigned long NETDEV_REGISTER = 5;
inline constexpr unsigned long NETDEV_UNREGISTER = 6;
inline constexpr unsigned long NETDEV_CHANGEMTU = 7;
inline constexpr unsigned long NETDEV_CHANGEADDR = 8;
inline constexpr unsigned long NETDEV_CHANGENAME = 10;
// The host's own event, beside up and down: the carrier of an interface that is up came
// back (its link partner returned), delivered after the NETDEV_CHANGE of the flags.
inline constexpr unsigned long NETDEV_CARRIER_UP = 0x100;

inline constexpr int NOTIFY_DONE = 0;

struct net_device;
struct sk_buff;

struct in_ifaddr {
  in_ifaddr* ifa_next = nullptr;
  u32 ifa_local = 0;  // network byte order
  u32 ifa_mask = 0;
  unsigned char ifa_prefixlen = 0;
};

struct in_device {
  net_device* dev = nullptr;
  in_ifaddr* ifa_list = nullptr;
};

struct net_bridge {
  net_device* dev = nullptr;  // the bridge's own interface
};

struct net_bridge_port {
  net_bridge* br = nullptr;
  net_device* dev = nullptr;
};

using hard_header_fn = int (*)(sk_buff* skb, net_device* dev, unsigned short type,
                               const void* daddr, const void* saddr, unsigned len);

struct net_device {
  char name[IFNAMSIZ] = {};
  unsigned mtu = 1500;
  unsigned flags = 0;
  unsigned priv_flags = 0;
  int ifindex = 0;
  uchar dev_addr[ETH_ALEN] = {};
  uchar addr_len = ETH_ALEN;
  in_device* ip_ptr = nullptr;
  void* atalk_ptr = nullptr;
  void* dn_ptr = nullptr;
  net_device* master = nullptr;
  net_bridge_port* br_port = nullptr;
  hard_header_fn hard_header = nullptr;
  unsigned short hard_header_len = ETH_HLEN;
};

struct notifier_block {
  int (*notifier_call)(notifier_block* self, unsigned long event, void* ptr) = nullptr;
  notifier_block* next = nullptr;
  int priority = 0;
};

// Looks an interface up by name and takes a reference on it; null if there is none.
net_device* dev_get_by_name(const char* name);
void dev_put(net_device* dev);
// Raises (inc > 0) or lowers (inc < 0) the all-multicast count. Needs the
// interface-configuration lock.
void dev_set_allmulti(net_device* dev, int inc);
// Registering replays a register event for every interface and an up event for every
// interface that is up, under the interface-configuration lock.
int register_netdevice_notifier(notifier_block* nb);
int unregister_netdevice_notifier(notifier_block* nb);

// The Ethernet header operation: destination, source (the interface's own address when
// saddr is null) and, for ETH_P_802_3, the length `len` in the type/length field.
int eth_header(sk_buff* skb, net_device* dev, unsigned short type, const void* daddr,
               const void* saddr, unsigned len);

// The receive hook: frames routed to the protocol are handed to the function stored here.
struct packet_type {
  unsigned short type = 0;
};
using frame_hook_fn = sk_buff* (*)(sk_buff* skb, net_device* dev, packet_type* pt,
                                   net_device* orig_dev);
extern std::atomic<frame_hook_fn> tav_handle_frame_hook;
// Waits until no call through the receive hook is in progress.
void synchronize_net();
