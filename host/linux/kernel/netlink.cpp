#include "netlink.h"

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/log.h"
#include "linux_host.h"

namespace linux_host {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
constexpr int kDumpRetries = 5;
constexpr int kBatchDatagrams = 64;
constexpr int kMostDrained = 1 << 16;  // a queue that never empties is left to the next batch
constexpr timeval kDumpTimeout = {5, 0};  // a dump the kernel does not answer fails the start
constexpr int kBondSlaveBackup = 1;  // IFLA_BOND_SLAVE_STATE of a slave that is not active

template <int Max>
struct Attributes {
  const nlattr* at[Max + 1] = {};
  static int collect(const nlattr* attr, void* data) {
    auto* self = static_cast<Attributes*>(data);
    const int type = mnl_attr_get_type(attr);
    if (type >= 0 && type <= Max) self->at[type] = attr;
    return MNL_CB_OK;
  }
  const nlattr* operator[](int type) const { return at[type]; }
};

bool read_u32(const nlattr* attr, unsigned& value) {
  if (!attr || mnl_attr_validate(attr, MNL_TYPE_U32) < 0) return false;
  value = mnl_attr_get_u32(attr);
  return true;
}

std::string read_text(const nlattr* attr) {
  if (!attr || mnl_attr_validate(attr, MNL_TYPE_STRING) < 0) return {};
  const auto* text = static_cast<const char*>(mnl_attr_get_payload(attr));
  return std::string(text, strnlen(text, mnl_attr_get_payload_len(attr)));
}

void parse_link_info(const nlattr* info, LinkState& link) {
  if (!info || mnl_attr_validate(info, MNL_TYPE_NESTED) < 0) return;
  Attributes<IFLA_INFO_MAX> nested;
  if (mnl_attr_parse_nested(info, nested.collect, &nested) < 0) return;
  link.kind = read_text(nested[IFLA_INFO_KIND]);
  const std::string slave_kind = read_text(nested[IFLA_INFO_SLAVE_KIND]);
  const nlattr* slave = nested[IFLA_INFO_SLAVE_DATA];
  if (slave_kind != "bond" || !slave || mnl_attr_validate(slave, MNL_TYPE_NESTED) < 0) return;
  Attributes<IFLA_BOND_SLAVE_MAX> bond;
  if (mnl_attr_parse_nested(slave, bond.collect, &bond) < 0) return;
  const nlattr* state = bond[IFLA_BOND_SLAVE_STATE];
  if (state && mnl_attr_validate(state, MNL_TYPE_U8) >= 0)
    link.inactive_slave = mnl_attr_get_u8(state) == kBondSlaveBackup;
}

int parse_link(const nlmsghdr* nlh, std::vector<Change>& changes) {
  if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg)) return MNL_CB_ERROR;
  const auto* ifm = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
  // Bridge port reports (family AF_BRIDGE) are partial views of a link: not ours.
  if (ifm->ifi_family != AF_UNSPEC || ifm->ifi_index <= 0) return MNL_CB_OK;
  if (nlh->nlmsg_type == RTM_DELLINK) {
    changes.emplace_back(LinkRemoved{ifm->ifi_index});
    return MNL_CB_OK;
  }
  Attributes<IFLA_MAX> tb;
  if (mnl_attr_parse(nlh, sizeof(ifinfomsg), tb.collect, &tb) < 0) return MNL_CB_ERROR;
  LinkState link;
  link.ifindex = ifm->ifi_index;
  link.flags = ifm->ifi_flags;
  link.type = ifm->ifi_type;
  link.name = read_text(tb[IFLA_IFNAME]);
  if (link.name.empty()) return MNL_CB_OK;
  read_u32(tb[IFLA_MTU], link.mtu);
  unsigned master = 0;
  if (read_u32(tb[IFLA_MASTER], master)) link.master = static_cast<int>(master);
  if (const nlattr* addr = tb[IFLA_ADDRESS]; addr && mnl_attr_get_payload_len(addr) == ETH_ALEN) {
    std::array<uchar, ETH_ALEN> mac{};
    std::memcpy(mac.data(), mnl_attr_get_payload(addr), ETH_ALEN);
    link.address = mac;
  }
  parse_link_info(tb[IFLA_LINKINFO], link);
  changes.emplace_back(std::move(link));
  return MNL_CB_OK;
}

int parse_address(const nlmsghdr* nlh, std::vector<Change>& changes) {
  if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) return MNL_CB_ERROR;
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
  if (ifa->ifa_family != AF_INET) return MNL_CB_OK;
  Attributes<IFA_MAX> tb;
  if (mnl_attr_parse(nlh, sizeof(ifaddrmsg), tb.collect, &tb) < 0) return MNL_CB_ERROR;
  const nlattr* local = tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS];
  if (!local || mnl_attr_get_payload_len(local) != sizeof(u32)) return MNL_CB_OK;
  AddressState address;
  address.ifindex = static_cast<int>(ifa->ifa_index);
  std::memcpy(&address.local, mnl_attr_get_payload(local), sizeof(u32));
  address.prefixlen = ifa->ifa_prefixlen;
  unsigned flags = ifa->ifa_flags;
  read_u32(tb[IFA_FLAGS], flags);
  address.secondary = flags & IFA_F_SECONDARY;
  if (nlh->nlmsg_type == RTM_DELADDR)
    changes.emplace_back(AddressRemoved{address});
  else
    changes.emplace_back(address);
  return MNL_CB_OK;
}

int parse_message(const nlmsghdr* nlh, void* data) {
  auto& changes = *static_cast<std::vector<Change>*>(data);
  switch (nlh->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
      return parse_link(nlh, changes);
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return parse_address(nlh, changes);
    default:
      return MNL_CB_OK;
  }
}

struct Apply {
  Interfaces& itfs;
  void operator()(const LinkState& link) const { itfs.apply_link(link); }
  void operator()(const LinkRemoved& gone) const { itfs.remove_link(gone.ifindex); }
  void operator()(const AddressState& address) const { itfs.add_address(address); }
  void operator()(const AddressRemoved& gone) const { itfs.remove_address(gone.address); }
};

// Interface changes and their events, with the records held still and rtnl taken.
void apply(const std::vector<Change>& changes) {
  if (changes.empty()) return;
  Host& h = instance();
  std::unique_lock records(h.records);
  std::lock_guard rtnl(h.rtnl);
  for (const Change& change : changes) std::visit(Apply{h.interfaces}, change);
}

}  // namespace

bool ends_dump(const char* data, size_t size, unsigned seq) {
  int left = static_cast<int>(size);
  for (auto* nlh = reinterpret_cast<const nlmsghdr*>(data); mnl_nlmsg_ok(nlh, left);
       nlh = mnl_nlmsg_next(nlh, &left)) {
    if (nlh->nlmsg_seq != seq) continue;
    if (nlh->nlmsg_type == NLMSG_DONE || nlh->nlmsg_type == NLMSG_ERROR) return true;
  }
  return false;
}

bool parse_changes(const char* data, size_t size, std::vector<Change>& changes) {
  return mnl_cb_run(data, size, 0, 0, parse_message, &changes) >= MNL_CB_STOP;
}

void Netlink::SocketCloser::operator()(mnl_socket* s) const { mnl_socket_close(s); }

Netlink::Netlink() : buffer_(kBufferSize) {}
Netlink::~Netlink() { stop(); }

std::string Netlink::start() {
  stop_.clear();
  events_.reset(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK));
  requests_.reset(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!events_ || !requests_) return std::string("rtnetlink: ") + std::strerror(errno);
  const int fd = mnl_socket_get_fd(events_.get());
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  setsockopt(mnl_socket_get_fd(requests_.get()), SOL_SOCKET, SO_RCVTIMEO, &kDumpTimeout,
             sizeof kDumpTimeout);
  if (mnl_socket_bind(events_.get(), RTMGRP_LINK | RTMGRP_IPV4_IFADDR, MNL_SOCKET_AUTOPID) < 0 ||
      mnl_socket_bind(requests_.get(), 0, MNL_SOCKET_AUTOPID) < 0)
    return std::string("rtnetlink: ") + std::strerror(errno);
  // Subscribed before the dump: a change made during it arrives as an event afterwards.
  if (!resync()) return std::string("rtnetlink: cannot read the interfaces: ") + std::strerror(errno);
  thread_ = std::thread([this] { run(); });
  return {};
}

void Netlink::stop() {
  if (!thread_.joinable()) return;
  stop_.raise();
  thread_.join();
}

bool Netlink::dump(int type, unsigned char family, std::vector<Change>& changes) {
  for (int attempt = 0; attempt < kDumpRetries; ++attempt) {
    changes.clear();
    char request[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(request);
    nlh->nlmsg_type = static_cast<uint16_t>(type);
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = ++request_seq_;
    auto* gen = static_cast<rtgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtgenmsg)));
    gen->rtgen_family = family;
    if (mnl_socket_sendto(requests_.get(), nlh, nlh->nlmsg_len) < 0) return false;
    const DumpEnd end = read_dump(nlh->nlmsg_seq, changes);
    if (end != DumpEnd::interrupted) return end == DumpEnd::complete;
  }
  return false;
}

// The replies of one dump up to its end. A dump interrupted by a change is still read to
// its end, so that its rest is not taken for the replies to the next request.
Netlink::DumpEnd Netlink::read_dump(unsigned seq, std::vector<Change>& changes) {
  const unsigned portid = mnl_socket_get_portid(requests_.get());
  bool interrupted = false;
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(requests_.get(), buffer_.data(), buffer_.size());
    if (n < 0) return DumpEnd::failed;  // a timeout included
    const auto size = static_cast<size_t>(n);
    if (!interrupted) {
      const int rc = mnl_cb_run(buffer_.data(), size, seq, portid, parse_message, &changes);
      if (rc == MNL_CB_STOP) return DumpEnd::complete;
      if (rc > MNL_CB_STOP) continue;
      if (errno != EINTR) return DumpEnd::failed;
      interrupted = true;
    }
    if (ends_dump(buffer_.data(), size, seq)) return DumpEnd::interrupted;
  }
}

bool Netlink::resync() {
  std::vector<Change> links;
  std::vector<Change> addresses;
  if (!dump(RTM_GETLINK, AF_UNSPEC, links) || !dump(RTM_GETADDR, AF_INET, addresses)) return false;
  std::vector<LinkState> link_states;
  std::vector<AddressState> address_states;
  for (auto& c : links)
    if (auto* link = std::get_if<LinkState>(&c)) link_states.push_back(std::move(*link));
  for (auto& c : addresses)
    if (auto* address = std::get_if<AddressState>(&c)) address_states.push_back(*address);
  Host& h = instance();
  std::unique_lock records(h.records);
  std::lock_guard rtnl(h.rtnl);
  h.interfaces.reconcile(link_states, address_states);
  return true;
}

// Reads the datagrams that are waiting, at most kBatchDatagrams of them, so that a storm
// of changes is applied piece by piece instead of piling up. An overrun (ENOBUFS) means
// events were lost.
void Netlink::take_events(std::vector<Change>& changes, bool& overrun) {
  for (int taken = 0; taken < kBatchDatagrams; ++taken) {
    const ssize_t n = recv(mnl_socket_get_fd(events_.get()), buffer_.data(), buffer_.size(),
                           MSG_DONTWAIT);
    if (n > 0) {
      parse_changes(buffer_.data(), static_cast<size_t>(n), changes);
      continue;
    }
    if (n < 0 && errno == ENOBUFS) {
      overrun = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Events lost: what is still queued is older than the dump that follows, and would take
// records back to past states (a name since given to another link) if applied after it.
// So the queue is emptied first; the changes made from then on come in as events after
// the dump, each reporting a link's whole state, and the records end as the kernel's are.
void Netlink::drain() {
  for (int taken = 0; taken < kMostDrained; ++taken) {
    const ssize_t n = recv(mnl_socket_get_fd(events_.get()), buffer_.data(), buffer_.size(),
                           MSG_DONTWAIT);
    if (n < 0 && errno != ENOBUFS && errno != EINTR) return;
  }
}

void Netlink::run() {
  pollfd fds[2] = {{mnl_socket_get_fd(events_.get()), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  while (!stop_.raised()) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      printk("<3>host: interface changes no longer followed: poll: %s\n", std::strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    std::vector<Change> changes;
    bool overrun = false;
    take_events(changes, overrun);
    if (!overrun) {
      apply(changes);
      continue;
    }
    resyncs_.fetch_add(1);
    drain();
    if (!resync()) printk("<4>host: interfaces not read again after lost events: %s\n",
                          std::strerror(errno));
  }
}

}  // namespace linux_host
