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

}  // namespace
}  // namespace cacheaccept
