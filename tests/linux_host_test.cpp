// The real host's pieces that need no root: interface records and their events, the
// rtnetlink parser, the receive filter and the mounted paths.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/fuse.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../core/frame_hook.h"
#include "cpus.h"
#include "fuse_read.h"
#include "host/lock.h"
#include "host/smp.h"
#include "host/uaccess.h"
#include "interfaces.h"
#include "linux_host/frame_filter.h"
#include "linux_host/host.h"
#include "netlink.h"
#include "proc_paths.h"
#include "snapshots.h"

namespace {

using linux_host::AddressState;
using linux_host::Interfaces;
using linux_host::LinkState;

struct Event {
  unsigned long event;
  std::string name;
  bool operator==(const Event&) const = default;
};
std::vector<Event> events;

int record_event(notifier_block*, unsigned long event, void* ptr) {
  events.push_back({event, static_cast<net_device*>(ptr)->name});
  return 0;
}

LinkState link(int index, const char* name, unsigned flags = IFF_UP | IFF_RUNNING) {
  LinkState l;
  l.ifindex = index;
  l.name = name;
  l.flags = flags;
  l.mtu = 1500;
  l.type = 1;
  return l;
}

class InterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    itfs.add_notifier(&nb);
  }
  void TearDown() override { itfs.clear(); }
  notifier_block nb{.notifier_call = record_event};
  Interfaces itfs;
};

TEST_F(InterfacesTest, EventsFollowTheLinkAsTheKernelSendsThem) {
  itfs.apply_link(link(2, "eth0"));
  LinkState renamed = link(2, "wan0", 0);
  renamed.mtu = 9000;
  itfs.apply_link(renamed);
  LinkState up_again = link(2, "wan0");
  up_again.mtu = 9000;
  itfs.apply_link(up_again);
  itfs.remove_link(2);
  const std::vector<Event> expected = {
      {NETDEV_REGISTER, "eth0"}, {NETDEV_UP, "eth0"},   {NETDEV_CHANGENAME, "wan0"},
      {NETDEV_CHANGEMTU, "wan0"}, {NETDEV_DOWN, "wan0"}, {NETDEV_UP, "wan0"},
      {NETDEV_DOWN, "wan0"},     {NETDEV_UNREGISTER, "wan0"}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(itfs.get_by_name("wan0"), nullptr);
}

// The carrier of a link that stays up: its loss and return are changes, and its return is
// reported as well, for the fast start; a carrier that comes with the link's up is not.
TEST_F(InterfacesTest, TheCarriersReturnIsAnEventOfItsOwn) {
  constexpr unsigned up = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  const std::pair<unsigned, std::vector<Event>> steps[] = {
      {up, {{NETDEV_REGISTER, "eth0"}, {NETDEV_UP, "eth0"}}},
      {IFF_UP, {{NETDEV_CHANGE, "eth0"}}},
      {up, {{NETDEV_CHANGE, "eth0"}, {NETDEV_CARRIER_UP, "eth0"}}},
      {0, {{NETDEV_DOWN, "eth0"}}},
      {up, {{NETDEV_UP, "eth0"}}},
  };
  for (const auto& [flags, expected] : steps) {
    events.clear();
    itfs.apply_link(link(2, "eth0", flags));
    EXPECT_EQ(events, expected) << std::hex << flags;
  }
}

TEST_F(InterfacesTest, ANewNotifierGetsTheReplay) {
  itfs.apply_link(link(3, "eth1", 0));
  itfs.apply_link(link(2, "eth0"));
  events.clear();
  notifier_block late{.notifier_call = record_event};
  itfs.replay(&late);
  const std::vector<Event> expected = {
      {NETDEV_REGISTER, "eth0"}, {NETDEV_UP, "eth0"}, {NETDEV_REGISTER, "eth1"}};
  EXPECT_EQ(events, expected);
}

// A referenced record outlives its unregister event; the last reference frees it.
TEST_F(InterfacesTest, AReferencedRecordStaysUntilItsLastPut) {
  itfs.apply_link(link(2, "eth0"));
  net_device* dev = itfs.get_by_name("eth0");
  ASSERT_NE(dev, nullptr);
  itfs.remove_link(2);
  EXPECT_STREQ(dev->name, "eth0");  // still a valid record (ASan checks)
  EXPECT_EQ(itfs.by_device(dev), nullptr);
  itfs.put(dev);
}

// A notifier that holds a reference from register to unregister, as a driver of the
// interface would, and looks the record up by its address while it goes.
Interfaces* holder_itfs = nullptr;
bool found_while_unregistering = false;

int hold_reference(notifier_block*, unsigned long event, void* ptr) {
  auto* dev = static_cast<net_device*>(ptr);
  if (event == NETDEV_REGISTER) holder_itfs->get_by_name(dev->name);
  if (event != NETDEV_UNREGISTER) return 0;
  found_while_unregistering = holder_itfs->by_device(dev) != nullptr;
  EXPECT_EQ(holder_itfs->get_by_name(dev->name), nullptr);  // off the list by name
  holder_itfs->put(dev);
  return 0;
}

TEST_F(InterfacesTest, AReferenceDroppedDuringUnregisterFreesTheRecord) {
  holder_itfs = &itfs;
  found_while_unregistering = false;
  notifier_block holder{.notifier_call = hold_reference};
  itfs.add_notifier(&holder);
  itfs.apply_link(link(2, "eth0"));
  itfs.remove_link(2);
  EXPECT_TRUE(found_while_unregistering);
  EXPECT_EQ(itfs.retained(), 0u);
  itfs.remove_notifier(&holder);
}

TEST_F(InterfacesTest, BridgePortsAndBondSlavesPointAtTheirMaster) {
  LinkState br = link(10, "br0");
  br.kind = "bridge";
  LinkState bond = link(11, "bond0");
  bond.kind = "bond";
  LinkState port = link(2, "eth0");
  port.master = 10;
  LinkState slave = link(3, "eth1");
  slave.master = 11;
  slave.inactive_slave = true;
  for (const auto& l : {port, slave, br, bond}) itfs.apply_link(l);  // masters come later
  net_device* eth0 = &itfs.by_index(2)->dev;
  net_device* eth1 = &itfs.by_index(3)->dev;
  ASSERT_NE(eth0->br_port, nullptr);
  EXPECT_EQ(eth0->br_port->br->dev, &itfs.by_index(10)->dev);
  EXPECT_EQ(eth0->master, nullptr);
  EXPECT_EQ(eth1->master, &itfs.by_index(11)->dev);
  EXPECT_EQ(eth1->priv_flags & IFF_SLAVE_INACTIVE, IFF_SLAVE_INACTIVE);
  itfs.remove_link(10);
  itfs.remove_link(11);
  EXPECT_EQ(eth0->br_port, nullptr);
  EXPECT_EQ(eth1->master, nullptr);
}

std::vector<std::string> addresses_of(const net_device& dev) {
  std::vector<std::string> out;
  for (const in_ifaddr* a = dev.ip_ptr->ifa_list; a; a = a->ifa_next) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a->ifa_local, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

AddressState address(int index, const char* text, bool secondary = false) {
  AddressState a{.ifindex = index, .prefixlen = 24, .secondary = secondary};
  inet_pton(AF_INET, text, &a.local);
  return a;
}

TEST_F(InterfacesTest, PrimaryAddressesComeFirst) {
  itfs.apply_link(link(2, "eth0"));
  const net_device& dev = itfs.by_index(2)->dev;
  EXPECT_EQ(dev.ip_ptr->ifa_list, nullptr);  // IPv4 data without addresses
  itfs.add_address(address(2, "192.0.2.9", true));
  itfs.add_address(address(2, "192.0.2.1"));
  itfs.add_address(address(2, "198.51.100.1"));
  EXPECT_EQ(addresses_of(dev), (std::vector<std::string>{"192.0.2.1", "198.51.100.1", "192.0.2.9"}));
  itfs.remove_address(address(2, "192.0.2.1"));
  EXPECT_EQ(addresses_of(dev), (std::vector<std::string>{"198.51.100.1", "192.0.2.9"}));
  itfs.reconcile({link(2, "eth0")}, {address(2, "203.0.113.5")});
  EXPECT_EQ(addresses_of(dev), std::vector<std::string>{"203.0.113.5"});
  itfs.reconcile({}, {});
  EXPECT_EQ(itfs.by_index(2), nullptr);
}

// --- the resync after lost events: whatever happened meanwhile, the records end as the
// dump says, and no event ever shows two records of one name (the module keeps one
// device record per name and drops a second one registered under a name in use).

Interfaces* checked_itfs = nullptr;
bool duplicate_seen = false;

int check_names(notifier_block*, unsigned long, void*) {
  std::vector<std::string> names;
  for (const auto* itf : checked_itfs->all()) names.push_back(itf->dev.name);
  std::sort(names.begin(), names.end());
  duplicate_seen = duplicate_seen || std::adjacent_find(names.begin(), names.end()) != names.end();
  return 0;
}

LinkState with_mac(LinkState l, unsigned char last) {
  l.address = std::array<uchar, ETH_ALEN>{2, 0, 0, 0, 0, last};
  return l;
}

TEST_F(InterfacesTest, ResyncRenamesWithoutADuplicateName) {
  struct Case {
    const char* what;
    std::vector<LinkState> before;
    std::vector<LinkState> dump;
    size_t registered;  // register events the resync gives
  } cases[] = {
      {"renamed, and a new link of a lower index took the old name",
       {with_mac(link(40, "ethq"), 40)},
       {with_mac(link(7, "ethq"), 7), with_mac(link(40, "ethr"), 40)}, 1},
      {"two links swapped names", {with_mac(link(2, "a"), 2), with_mac(link(3, "b"), 3)},
       {with_mac(link(2, "b"), 2), with_mac(link(3, "a"), 3)}, 0},
      {"three links went round", {with_mac(link(2, "a"), 2), with_mac(link(3, "b"), 3), with_mac(link(4, "c"), 4)},
       {with_mac(link(2, "b"), 2), with_mac(link(3, "c"), 3), with_mac(link(4, "a"), 4)}, 0},
      {"deleted, and its name given to a new link", {with_mac(link(2, "eth0"), 2), with_mac(link(3, "eth1"), 3)},
       {with_mac(link(3, "eth1"), 3), with_mac(link(9, "eth0"), 9)}, 1},
      {"an index now held by another interface (moved in with it)", {with_mac(link(5, "eth5"), 5)},
       {with_mac(link(5, "moved"), 77)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    itfs.clear();
    for (const auto& l : c.before) itfs.apply_link(l);
    checked_itfs = &itfs;
    duplicate_seen = false;
    notifier_block checker{.notifier_call = check_names};
    itfs.add_notifier(&checker);
    events.clear();
    itfs.reconcile(c.dump, {});
    itfs.remove_notifier(&checker);
    EXPECT_FALSE(duplicate_seen);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const Event& e) { return e.event == NETDEV_REGISTER; }),
              static_cast<long>(c.registered));
    std::vector<std::pair<int, std::string>> got, want;
    for (const auto* itf : itfs.all()) got.emplace_back(itf->dev.ifindex, itf->dev.name);
    for (const auto& l : c.dump) want.emplace_back(l.ifindex, l.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// --- snapshots of open files.

// The caller's buffer is reached through copy_to_user alone, as a handler must.
std::string served_text;
size_t served_piece = 0;  // 0: the whole text in one call, at position 0 only
ssize_t serve_text(file*, char* buf, size_t len, loff_t* pos) {
  if (served_text == "fail") return -EIO;
  if (served_piece == 0) {
    if (*pos > 0) return 0;
    const size_t n = std::min(len, served_text.size());
    if (copy_to_user(buf, served_text.data(), n) != 0) return -EFAULT;
    return static_cast<ssize_t>(n);  // the position is left alone, as the reports leave it
  }
  const size_t at = static_cast<size_t>(*pos);
  const size_t n = std::min({len, served_piece, served_text.size() - std::min(at, served_text.size())});
  if (copy_to_user(buf, served_text.data() + at, n) != 0) return -EFAULT;
  *pos += static_cast<loff_t>(n);
  return static_cast<ssize_t>(n);
}
const file_operations text_fops = {.read = serve_text};

class SnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entry = create_proc_entry("snapshot_test", 0444, nullptr);
    ASSERT_NE(entry, nullptr);
    entry->proc_fops = &text_fops;
    snapshots.configure(4096, 3 * linux_host::Snapshot::cost_of(1000));
  }
  void TearDown() override {
    remove_proc_entry("snapshot_test", nullptr);
    served_piece = 0;
  }
  linux_host::Taken take(const std::string& text, unsigned uid = 0) {
    served_text = text;
    file f{};
    return snapshots.take("/proc/snapshot_test", &f, uid);
  }
  proc_dir_entry* entry = nullptr;
  linux_host::Snapshots snapshots;
};

TEST_F(SnapshotsTest, AnUnchangedTextIsSharedAndAChangedOneCountsAgain) {
  const std::string a(1000, 'a');
  auto first = take(a);
  auto again = take(a);
  ASSERT_EQ(first.status, 1000);
  EXPECT_EQ(first.snapshot, again.snapshot);
  EXPECT_EQ(snapshots.held(), linux_host::Snapshot::cost_of(1000));
  auto changed = take(std::string(1000, 'b'));
  EXPECT_NE(changed.snapshot, first.snapshot);
  EXPECT_EQ(first.snapshot->text(), a);  // its holders still read the old text
  EXPECT_EQ(snapshots.held(), 2 * linux_host::Snapshot::cost_of(1000));
  first = again = changed = {};
  EXPECT_EQ(snapshots.held(), 0u);
}

TEST_F(SnapshotsTest, PastTheBoundAnOpenIsRefusedUntilMemoryIsFreed) {
  std::vector<linux_host::Taken> held;
  for (char c : {'a', 'b', 'c'}) held.push_back(take(std::string(1000, c)));
  const auto refused = take(std::string(1000, 'd'));
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.status, -EMFILE);
  EXPECT_EQ(refused.snapshot, nullptr);
  const auto shared = take(std::string(1000, 'c'));  // the latest text costs nothing more
  EXPECT_EQ(shared.snapshot, held.back().snapshot);
  held.erase(held.begin());
  EXPECT_EQ(take(std::string(1000, 'd')).status, 1000);
}

TEST_F(SnapshotsTest, OtherUsersLeaveAQuarterOfTheBoundToRoot) {
  snapshots.configure(4096, 4 * linux_host::Snapshot::cost_of(1000));
  std::vector<linux_host::Taken> held;
  for (char c : {'a', 'b', 'c'}) held.push_back(take(std::string(1000, c), 65534));
  ASSERT_EQ(held.back().status, 1000);
  EXPECT_EQ(take(std::string(1000, 'd'), 65534).status, -EMFILE);
  EXPECT_EQ(take(std::string(1000, 'd'), 0).status, 1000);
}

TEST_F(SnapshotsTest, HandlerErrorsAndLongTexts) {
  snapshots.configure(4096, 1 << 20);
  const auto failed = take("fail");
  EXPECT_EQ(failed.status, -EIO);
  EXPECT_FALSE(failed.refused);
  const auto cut = take(std::string(5000, 'x'));  // longer than the room
  ASSERT_EQ(cut.status, 4096);
  EXPECT_EQ(cut.snapshot->text().size(), 4096u);
  const auto empty = take("");
  EXPECT_EQ(empty.status, 0);
  ASSERT_NE(empty.snapshot, nullptr);
  EXPECT_TRUE(empty.snapshot->text().empty());
}

// Each text whole and of its own length, whether the handler gives it at once or in
// pieces, and whether a released text's buffer is reused for it or not.
TEST_F(SnapshotsTest, EachTextWholeFromReusedOrFreshBuffers) {
  struct Case {
    const char* name;
    size_t piece;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {"the same length again", 0, {1000, 1000, 1000}},
      {"shorter then longer", 0, {1000, 900, 3000, 10}},
      {"in pieces", 300, {1000, 1000, 2500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    served_piece = c.piece;
    char fill = 'a';
    for (size_t length : c.lengths) {
      const std::string text(length, fill++);
      const auto taken = take(text);
      ASSERT_EQ(taken.status, static_cast<long>(length));
      EXPECT_EQ(taken.snapshot->text(), text);
    }
    EXPECT_EQ(snapshots.held(), 0u);
  }
}

// The longest recent text's buffer is kept while shorter texts come and go, so that
// reports of different lengths read in turn find their room again.
TEST_F(SnapshotsTest, TheLongestTextsBufferOutlastsShorterOnes) {
  snapshots.configure(1 << 20, 1 << 22);
  const std::string longer(200000, 'a');
  const char* kept = nullptr;
  {
    const auto taken = take(longer);
    kept = taken.snapshot->text().data();
  }
  for (const char* text : {"short", "shorter"}) {
    const auto taken = take(text);
    EXPECT_EQ(taken.snapshot->text(), text);
  }
  const auto again = take(std::string(190000, 'b'));
  EXPECT_EQ(again.snapshot->text().data(), kept);
  EXPECT_EQ(again.snapshot->text(), std::string(190000, 'b'));
}

// Files of different lengths read in turn, as the two neighbour reports are: each finds
// the buffer of its own last text again, and the longer one's does not crowd the other's
// out.
TEST_F(SnapshotsTest, EachFileKeepsItsOwnBuffer) {
  snapshots.configure(1 << 20, 1 << 22);
  proc_dir_entry* other = create_proc_entry("snapshot_test_other", 0444, nullptr);
  ASSERT_NE(other, nullptr);
  other->proc_fops = &text_fops;
  auto take_other = [&](const std::string& text) {
    served_text = text;
    file f{};
    return snapshots.take("/proc/snapshot_test_other", &f, 0);
  };
  const char* longer = take(std::string(200000, 'a')).snapshot->text().data();
  const char* shorter = take_other(std::string(80000, 'b')).snapshot->text().data();
  for (char fill : {'c', 'd'}) {
    const auto l = take(std::string(200000, fill));
    EXPECT_EQ(l.snapshot->text().data(), longer);
    EXPECT_EQ(l.snapshot->text(), std::string(200000, fill));
    const auto s = take_other(std::string(80000, fill));
    EXPECT_EQ(s.snapshot->text().data(), shorter);
    EXPECT_EQ(s.snapshot->text(), std::string(80000, fill));
  }
  remove_proc_entry("snapshot_test_other", nullptr);
}

// --- FUSE READ requests taken from the bytes the kernel sent.

std::vector<char> fuse_request(uint32_t opcode, size_t args_length, uint32_t said_length = 0) {
  fuse_in_header in{};
  in.opcode = opcode;
  in.unique = 77;
  in.uid = 65534;
  in.len = said_length ? said_length : static_cast<uint32_t>(sizeof in + args_length);
  fuse_read_in args{};
  args.fh = 0x1234;
  args.offset = 4096;
  args.size = 131072;
  std::vector<char> bytes(sizeof in + args_length);
  std::memcpy(bytes.data(), &in, sizeof in);
  std::memcpy(bytes.data() + sizeof in, &args, std::min(args_length, sizeof args));
  return bytes;
}

TEST(FuseRead, TakesOnlyWholeReadRequests) {
  const auto read = linux_host::read_request(fuse_request(FUSE_READ, sizeof(fuse_read_in)));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->unique, 77u);
  EXPECT_EQ(read->fh, 0x1234u);
  EXPECT_EQ(read->offset, 4096u);
  EXPECT_EQ(read->size, 131072u);
  EXPECT_EQ(read->uid, 65534u);
  EXPECT_TRUE(linux_host::read_request(fuse_request(FUSE_READ, 24)));  // an older kernel's
  struct Case {
    const char* name;
    std::vector<char> bytes;
  };
  const Case refused[] = {
      {"another request", fuse_request(FUSE_WRITE, sizeof(fuse_read_in))},
      {"cut short", fuse_request(FUSE_READ, 16)},
      {"longer than what came", fuse_request(FUSE_READ, sizeof(fuse_read_in), 4096)},
      {"shorter than its arguments", fuse_request(FUSE_READ, sizeof(fuse_read_in), sizeof(fuse_in_header) + 8)},
      {"no bytes", {}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(linux_host::read_request(c.bytes));
  }
}

// --- rtnetlink messages.

struct Message {
  std::vector<char> buf = std::vector<char>(4096);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
};

Message link_message(uint16_t type, unsigned char family, int index, const char* name, int master,
                     const char* kind) {
  Message m;
  m.nlh->nlmsg_type = type;
  auto* ifm = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(m.nlh, sizeof(ifinfomsg)));
  ifm->ifi_family = family;
  ifm->ifi_index = index;
  ifm->ifi_flags = IFF_UP;
  mnl_attr_put_strz(m.nlh, IFLA_IFNAME, name);
  mnl_attr_put_u32(m.nlh, IFLA_MTU, 1400);
  const unsigned char mac[6] = {2, 0, 0, 0, 0, 7};
  mnl_attr_put(m.nlh, IFLA_ADDRESS, sizeof mac, mac);
  if (master) mnl_attr_put_u32(m.nlh, IFLA_MASTER, static_cast<uint32_t>(master));
  if (kind) {
    nlattr* info = mnl_attr_nest_start(m.nlh, IFLA_LINKINFO);
    mnl_attr_put_strz(m.nlh, IFLA_INFO_KIND, kind);
    mnl_attr_nest_end(m.nlh, info);
  }
  return m;
}

TEST(NetlinkParse, LinksAndAddresses) {
  std::vector<linux_host::Change> changes;
  Message port = link_message(RTM_NEWLINK, AF_UNSPEC, 4, "eth0", 9, "veth");
  Message bridge_view = link_message(RTM_NEWLINK, AF_BRIDGE, 4, "eth0", 9, nullptr);
  Message gone = link_message(RTM_DELLINK, AF_UNSPEC, 5, "eth1", 0, nullptr);
  for (Message* m : {&port, &bridge_view, &gone})
    ASSERT_TRUE(linux_host::parse_changes(m->buf.data(), m->nlh->nlmsg_len, changes));
  ASSERT_EQ(changes.size(), 2u);  // the AF_BRIDGE view of a port is not a link change
  const auto& l = std::get<LinkState>(changes[0]);
  EXPECT_EQ(l.ifindex, 4);
  EXPECT_EQ(l.name, "eth0");
  EXPECT_EQ(l.mtu, 1400u);
  EXPECT_EQ(l.master, 9);
  EXPECT_EQ(l.kind, "veth");
  ASSERT_TRUE(l.address);
  EXPECT_EQ((*l.address)[5], 7);
  EXPECT_EQ(std::get<linux_host::LinkRemoved>(changes[1]).ifindex, 5);

  Message addr;
  addr.nlh->nlmsg_type = RTM_NEWADDR;
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(addr.nlh, sizeof(ifaddrmsg)));
  ifa->ifa_family = AF_INET;
  ifa->ifa_index = 4;
  ifa->ifa_prefixlen = 24;
  ifa->ifa_flags = IFA_F_SECONDARY;
  const uint32_t local = htonl(0xC0000202);
  mnl_attr_put(addr.nlh, IFA_LOCAL, sizeof local, &local);
  changes.clear();
  ASSERT_TRUE(linux_host::parse_changes(addr.buf.data(), addr.nlh->nlmsg_len, changes));
  ASSERT_EQ(changes.size(), 1u);
  const auto& a = std::get<AddressState>(changes[0]);
  EXPECT_EQ(a.local, local);
  EXPECT_TRUE(a.secondary);
}

TEST(NetlinkParse, CutOrBrokenMessagesGiveNoChange) {
  Message port = link_message(RTM_NEWLINK, AF_UNSPEC, 4, "eth0", 0, "veth");
  std::vector<linux_host::Change> changes;
  for (size_t cut : {size_t{3}, sizeof(nlmsghdr) + 2, size_t{port.nlh->nlmsg_len - 3}})
    linux_host::parse_changes(port.buf.data(), cut, changes);
  EXPECT_TRUE(changes.empty());
  // An attribute that claims more than the message holds.
  auto* first = reinterpret_cast<nlattr*>(static_cast<char*>(mnl_nlmsg_get_payload(port.nlh)) +
                                          MNL_ALIGN(sizeof(ifinfomsg)));
  first->nla_len = 0x7ff0;
  linux_host::parse_changes(port.buf.data(), port.nlh->nlmsg_len, changes);
  EXPECT_TRUE(changes.empty());  // a link without a name is not taken
}

// An interrupted dump is read up to its own end before it is asked for again.
TEST(NetlinkParse, TheEndOfADumpIsItsDoneOrErrorWithItsSequence) {
  struct Case {
    uint16_t type;
    unsigned seq;
    bool ends;
  } cases[] = {
      {RTM_NEWLINK, 7, false}, {NLMSG_DONE, 7, true}, {NLMSG_ERROR, 7, true}, {NLMSG_DONE, 6, false}};
  for (const auto& c : cases) {
    Message first = link_message(RTM_NEWLINK, AF_UNSPEC, 4, "eth0", 0, nullptr);
    first.nlh->nlmsg_seq = 7;
    auto* second = reinterpret_cast<nlmsghdr*>(first.buf.data() + first.nlh->nlmsg_len);
    mnl_nlmsg_put_header(second);
    second->nlmsg_type = c.type;
    second->nlmsg_seq = c.seq;
    mnl_nlmsg_put_extra_header(second, sizeof(int));
    const size_t size = first.nlh->nlmsg_len + second->nlmsg_len;
    EXPECT_EQ(linux_host::ends_dump(first.buf.data(), size, 7), c.ends) << c.type << " " << c.seq;
  }
}

// --- the receive filter, run by the kernel on a datagram socket pair.

std::vector<unsigned char> protocol_frame(size_t payload) {
  std::vector<unsigned char> f = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC, 2, 0, 0, 0, 0, 1};
  f.push_back(static_cast<unsigned char>((8 + payload) >> 8));
  f.push_back(static_cast<unsigned char>(8 + payload));
  for (unsigned char b : {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00}) f.push_back(b);
  f.resize(f.size() + payload, 0x5A);
  return f;
}

TEST(FrameFilter, PassesOnlyTheProtocolsFrames) {
  struct Case {
    const char* what;
    size_t offset;
    unsigned char value;
    bool passes;
  } cases[] = {
      {"the protocol's frame", 0, 0x01, true},
      {"another destination", 5, 0xCD, false},
      {"unicast destination", 0, 0x02, false},
      {"a type field, not a length", 12, 0x08, false},
      {"another LLC", 14, 0x42, false},
      {"another SNAP type", 21, 0x01, false},
      {"another organisation", 19, 0x0D, false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    const auto& program = linux_host::protocol_filter();
    sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    ASSERT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog), 0);
    std::vector<unsigned char> frame = protocol_frame(40);
    frame[c.offset] = c.value;
    ASSERT_EQ(send(fds[0], frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    unsigned char got[2048];
    const ssize_t n = recv(fds[1], got, sizeof got, MSG_DONTWAIT);
    EXPECT_EQ(n > 0, c.passes) << c.what;
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(FrameFilter, CutsLongFramesToTheLongestLength) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  const auto& program = linux_host::protocol_filter();
  sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  ASSERT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog), 0);
  std::vector<unsigned char> frame = protocol_frame(1500 - 8);  // the longest length field
  frame.resize(3000, 0);  // and more bytes than it announces
  ASSERT_EQ(send(fds[0], frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  unsigned char got[4096];
  EXPECT_EQ(recv(fds[1], got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(linux_host::kLongestFrame));
  close(fds[0]);
  close(fds[1]);
}

// --- mounted paths.

TEST(ProcPaths, LinksResolveInsideTheMount) {
  struct Case {
    const char* link;
    const char* target;
    const char* shown;
  } cases[] = {
      {"/proc/net/tav/tav_timer", "/proc/sys/net/tav/tav_timer", "../../sys/net/tav/tav_timer"},
      {"/proc/tav_link", "/proc/net/tav", "net/tav"},
      {"/proc/net/tav/x", "/proc/net/tav/y", "y"},
      {"/proc/net/tav/x", "relative/target", "relative/target"},
      {"/proc/net/tav/x", "/etc/passwd", "/etc/passwd"},
      {"/proc/net/tav/x", "/procfs/y", "/procfs/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(linux_host::mounted_link_target(c.link, c.target), c.shown);
  EXPECT_EQ(linux_host::proc_path("/"), "/proc");
  EXPECT_EQ(linux_host::proc_path("/net/tav//cache_dump"), "/proc/net/tav/cache_dump");
}

// --- frame batches.

// A batch keeps a lock read by its frames from the first frame to its end, lets a writer
// that waits in between two frames, and holds synchronize_net off until it ends.
TEST(FrameBatch, KeepsReadHoldsYieldsToWritersAndHoldsOffSynchronizeNet) {
  static rwlock_t rw;
  auto frame = [] {
    read_lock_bh(&rw);
    read_unlock_bh(&rw);
  };
  auto others_may_write = [] {
    bool got = false;
    std::thread([&] {
      got = rw.impl.try_lock();
      if (got) rw.impl.unlock();
    }).join();
    return got;
  };
  std::atomic<bool> written{false}, synchronized{false};
  std::thread writer, synchronizer;
  linux_host::in_module([&] {
    {
      host::FrameBatch batch;
      frame();
      EXPECT_FALSE(others_may_write()) << "the hold ends with the batch, not the frame";
      synchronizer = std::thread([&] {
        synchronize_net();
        synchronized = true;
      });
      writer = std::thread([&] {
        linux_host::in_module([&] {
          write_lock_bh(&rw);
          write_unlock_bh(&rw);
        });
        written = true;
      });
      while (rw.writers_waiting.load() == 0) std::this_thread::yield();
      frame();  // lets go for the writer
      for (int i = 0; i < 10000 && !written; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      EXPECT_TRUE(written.load()) << "a waiting writer got the lock while the batch went on";
      EXPECT_FALSE(synchronized.load()) << "synchronize_net returned inside a batch";
    }
    EXPECT_TRUE(others_may_write());
  });
  writer.join();
  synchronizer.join();
  EXPECT_TRUE(synchronized.load());
}

// A section opened inside another on a lock the batch holds reads on under the hold: a
// writer that waits meanwhile gets the lock only once the outer section has closed too.
TEST(FrameBatch, ANestedSectionKeepsTheHoldFromAWaitingWriter) {
  static rwlock_t rw;
  std::atomic<bool> written{false};
  std::thread writer;
  linux_host::in_module([&] {
    host::FrameBatch batch;
    read_lock_bh(&rw);  // a frame: kept for the batch
    read_unlock_bh(&rw);
    read_lock_bh(&rw);  // the next frame's section
    writer = std::thread([&] {
      linux_host::in_module([&] {
        write_lock_bh(&rw);
        written = true;
        write_unlock_bh(&rw);
      });
    });
    while (rw.writers_waiting.load() == 0) std::this_thread::yield();
    read_lock_bh(&rw);  // nested
    read_unlock_bh(&rw);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written.load()) << "the writer got in under an open section";
    read_unlock_bh(&rw);
    for (int i = 0; i < 5000 && !written; ++i) {
      read_lock_bh(&rw);  // a frame after it lets go
      read_unlock_bh(&rw);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(written.load());
  });
  writer.join();
}

// Outside a batch: a reader that comes while a writer waits lets it go first, so that
// readers taking the lock again and again cannot keep the writer out; a section nested in
// one already open goes on, as it must (the writer waits for the outer one).
TEST(ReaderWriterLock, ANewReaderLetsAWaitingWriterGoFirst) {
  static rwlock_t rw;
  std::atomic<int> order{0};
  std::atomic<int> writer_at{0}, reader_at{0};
  std::thread writer, reader;
  linux_host::in_module([&] {
    read_lock_bh(&rw);
    writer = std::thread([&] {
      linux_host::in_module([&] {
        write_lock_bh(&rw);
        writer_at = ++order;
        write_unlock_bh(&rw);
      });
    });
    while (rw.writers_waiting.load() == 0) std::this_thread::yield();
    read_lock_bh(&rw);  // nested: must not wait for the writer that waits for it
    read_unlock_bh(&rw);
    reader = std::thread([&] {
      linux_host::in_module([&] {
        read_lock_bh(&rw);
        reader_at = ++order;
        read_unlock_bh(&rw);
      });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reader_at.load(), 0) << "a new reader got in ahead of the waiting writer";
    read_unlock_bh(&rw);
  });
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at.load(), 1);
  EXPECT_EQ(reader_at.load(), 2);
}

// synchronize_net waits for the batches under way when it is called, not for a moment
// with no batch at all: receive threads that take turns, each starting a batch before the
// other ends one, never leave such a moment under a flood.
TEST(FrameBatch, SynchronizeNetWaitsOnlyForBatchesUnderWay) {
  std::atomic<int> step{0};
  std::atomic<bool> synchronized{false};
  auto batch_until = [&](int start, int end) {
    return std::thread([&, start, end] {
      while (step < start) std::this_thread::yield();
      linux_host::in_module([&] {
        host::FrameBatch batch;
        ++step;
        while (step < end && !synchronized) std::this_thread::yield();
      });
    });
  };
  std::thread first = batch_until(0, 3);  // step 1 once under way
  while (step < 1) std::this_thread::yield();
  std::thread synchronizer([&] {
    synchronize_net();
    synchronized = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // synchronize_net looks now
  ++step;                                                      // 2: the second may start
  std::thread second = batch_until(2, 100);                    // step 3 once under way
  while (step < 3) std::this_thread::yield();
  first.join();  // the batch synchronize_net saw ends; the second goes on
  for (int i = 0; i < 5000 && !synchronized; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(synchronized.load()) << "synchronize_net waited for a batch begun after it";
  step = 100;
  second.join();
  synchronizer.join();
}

// --- the module context.

// Module code takes the host API's locks on every path in; on the real host a debug build
// lets it only with the record lock held, so that a path that forgot its context fails.
TEST(ModuleContextDeathTest, ModuleCodeRunsOnlyInOne) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#endif
  static spinlock_t spin;
  static rwlock_t rw;
  unsigned long flags = 0;
  struct Case {
    const char* what;
    void (*take)();
  } outside[] = {
      {"spin_lock_irqsave", [] { unsigned long f = 0; spin_lock_irqsave(&spin, f); }},
      {"spin_lock", [] { spin_lock(&spin); }},
      {"read_lock_bh", [] { read_lock_bh(&rw); }},
      {"write_lock_bh", [] { write_lock_bh(&rw); }},
  };
  for (const Case& c : outside) EXPECT_DEATH(c.take(), "outside a module context") << c.what;
  linux_host::in_module([&] {
    spin_lock_irqsave(&spin, flags);
    spin_unlock_irqrestore(&spin, flags);
    write_lock_bh(&rw);
    write_unlock_bh(&rw);
    // A second hold would wait for ever behind a waiting writer.
    EXPECT_DEATH(linux_host::ModuleContext again, "entered twice");
  });
  EXPECT_DEATH(read_lock_bh(&rw), "outside a module context") << "after the context ended";
}

// Each receive thread has its own processor, so that its per-processor data (its refresh
// lock, its counter slots) is its alone; the other threads share processor 0.
TEST(LinuxCpus, ReceiveThreadIRunsAsProcessorIAndEveryOtherThreadAsZero) {
  auto cpu_of_thread = [](int receive_index) {
    int cpu = -1;
    std::thread([&] {
      if (receive_index >= 0) linux_host::run_as_receive_thread(static_cast<unsigned>(receive_index));
      cpu = smp_processor_id();
    }).join();
    return cpu;
  };
  EXPECT_EQ(cpu_of_thread(-1), 0);
  EXPECT_EQ(cpu_of_thread(-1), 0);
  for (int i : {0, 1, 5, NR_CPUS - 1}) EXPECT_EQ(cpu_of_thread(i), i);
  EXPECT_EQ(cpu_of_thread(NR_CPUS + 2), 2);  // more threads than processors share them
}

}  // namespace
