// A known neighbour repeating its advertisement: each repeat only refreshes the entry's
// hold time, and nothing a user can see tells a repeat from an advertisement decoded anew.
#include <string>
#include <vector>

#include "accept_cache_support.h"

namespace cacheaccept {
namespace {

Bytes with_platform(const char* platform, uchar ttl = 180) {
  return neighbour("R1", "Gi0/1", concat({address_tlv({ip_subfield(192, 0, 2, 17)}), tlv(Platform, platform)}), ttl);
}

TEST_F(Appliance, RepeatsRefreshTheHoldTimeAndChangesAreApplied) {
  for (const char* platform : {"A", "A", "B", "B", "A"}) {
    receive("eth0", with_platform(platform));
    EXPECT_EQ(values_of(read_report(kCacheDump), "\nPlatform: "), std::vector<std::string>{std::string(platform) + ",  Capabilities: "});
  }
  sim::advance_ms(100'000);
  receive("eth0", with_platform("A", 120));
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nHoldtime : "), std::vector<std::string>{"120 sec"});
  EXPECT_EQ(rx(), (Rx{.input = 6, .v1_input = 6}));
}

// A decoder that counts or writes a line runs on every copy.
TEST_F(Appliance, AnAdvertisementWithARejectedAddressIsCountedEveryTime) {
  const Bytes bad_address = neighbour("R1", "p", address_tlv({Bytes{0x01, 0x01, 0xCC, 0x00, 0x05, 1, 2, 3, 4, 5}}));
  for (int i = 0; i < 3; i++) receive("eth0", bad_address);
  EXPECT_EQ(rx(), (Rx{.input = 3, .v1_input = 3, .invalid = 3}));
}

TEST_F(TracingAppliance, EveryCopyIsTracedInFull) {
  receive("eth0", with_platform("A"));
  const std::vector<std::string> first = sim::take_log();
  receive("eth0", with_platform("A"));
  EXPECT_EQ(std::count(first.begin(), first.end(), "tav_handle_platform_info(): Begin\n"), 1);
  const std::vector<std::string> second = sim::take_log();
  EXPECT_EQ(std::count(second.begin(), second.end(), "tav_handle_platform_info(): Begin\n"), 1);
}

// Without memory for the copy an advertisement is decoded in full next time, and nothing is
// counted or logged.
TEST_F(Appliance, NoRoomForTheCopyCostsNothingButSpeed) {
  receive("eth0", with_platform("A"));
  sim::fail_alloc_after(0);  // the copy: the same address list needs no new block
  receive("eth0", with_platform("A"));
  sim::clear_faults();
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{});
  receive("eth0", with_platform("B"));
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nPlatform: "), std::vector<std::string>{"B,  Capabilities: "});
  EXPECT_EQ(rx(), (Rx{.input = 3, .v1_input = 3}));
}

// A repeat that finds a table changed since the last copy is taken as any frame is: after
// its neighbour left, it is learnt anew; after another entry came that a lookup finds
// first, it is applied to that one; on another interface it is another neighbour.
enum class Change { cleared, aged_out, port_down, other_interface };

struct TableChange {
  const char* name;
  Change change;
  std::vector<std::string> listed;
  friend void PrintTo(const TableChange& c, std::ostream* os) { *os << c.name; }
};

class RepeatAfter : public Appliance, public ::testing::WithParamInterface<TableChange> {};

TEST_P(RepeatAfter, IsTakenAsAnyFrame) {
  for (int i = 0; i < 3; i++) receive("eth0", with_platform("A"));
  switch (GetParam().change) {
    case Change::cleared:
      ctl(TAV_CLEAR_TABLE);
      break;
    case Change::aged_out:
      sim::advance_ms(200'000);
      break;
    case Change::port_down:
      sim::set_up("eth0", false);
      sim::set_up("eth0", true);
      break;
    case Change::other_interface:
      receive("eth1", with_platform("A"));
      break;
  }
  receive("eth0", with_platform("A"));
  EXPECT_EQ(listed(), GetParam().listed);
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nHoldtime : "),
            std::vector<std::string>(GetParam().listed.size(), "180 sec"));
}

INSTANTIATE_TEST_SUITE_P(Changes, RepeatAfter,
                         ::testing::Values(TableChange{"a_clear", Change::cleared, {"R1"}},
                                           TableChange{"its_hold_time_ran_out", Change::aged_out, {"R1"}},
                                           TableChange{"its_port_went_down", Change::port_down, {"R1"}},
                                           TableChange{"the_same_frame_on_eth1", Change::other_interface, {"R1", "R1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup takes the newest entry whose port begins with the frame's: once R1 on Gi0/10
// is learnt, R1's copies from Gi0/1 refresh that entry (and rename its port), not their own.
TEST_F(Appliance, RepeatsGoWhereALookupFindsNow) {
  const Bytes short_port = neighbour("R1", "Gi0/1");
  for (int i = 0; i < 3; i++) receive("eth0", short_port);
  sim::advance_ms(20'000);
  receive("eth0", neighbour("R1", "Gi0/10"));
  sim::advance_ms(20'000);
  receive("eth0", short_port);
  const std::string report = read_report(kCacheDump);
  EXPECT_EQ(values_of(report, "\nHoldtime : "), (std::vector<std::string>{"180 sec", "140 sec"}));
  EXPECT_EQ(values_of(report, "Port ID (outgoing port): "), (std::vector<std::string>{"Gi0/1", "Gi0/1"}));
}

// The event flag, set after copies were taken in quietly, shows the next copy's
// unrecognised TLV as it shows any frame's.
TEST_F(Appliance, EveryCopyShowsItsUnrecognisedTlvOnceTheEventFlagIsSet) {
  const Bytes odd = neighbour("R1", "Gi0/1", tlv(24, "x"));
  for (int i = 0; i < 3; i++) receive("eth0", odd);
  ctl(TAV_EVENT_DEBUG_ON);
  sim::take_log();
  for (int i = 0; i < 2; i++) receive("eth0", odd);
  EXPECT_EQ(sim::take_log(), std::vector<std::string>(2, "<7>TAV-EV: Unrecognized type (0x18) seen in TLV\n"));
  EXPECT_EQ(rx(), (Rx{.input = 5, .v1_input = 5}));
}

}  // namespace
}  // namespace cacheaccept
