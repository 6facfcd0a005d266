// The neighbour table: hashing, the lookup rule, unlinking, ageing on simulated time,
// removal by interface and clearing.
#include <gtest/gtest.h>

#include "rcv_support.h"
#include "support/module_fixture.h"

namespace tavtest {
namespace {

std::vector<std::string> chain_names(int bucket) {
  std::vector<std::string> names;
  for (const tav_cache_type* e = tav_cache_table[bucket]; e; e = e->next)
    names.emplace_back(reinterpret_cast<const char*>(e->entry_name), e->entry_name_len);
  return names;
}

tav_hash_type bucket_of(std::string_view name) {
  return tav_hash(reinterpret_cast<const uchar*>(name.data()), static_cast<int>(name.size()));
}

TEST(TavHash, IsTheXorOfTheNameBytes) {
  EXPECT_EQ(bucket_of("AB"), 0x03);
  EXPECT_EQ(bucket_of(""), 0);
  EXPECT_EQ(bucket_of("AB"), bucket_of("BA"));
}

TEST_F(RcvTest, AnagramsShareABucketAndAreToldApart) {
  deliver(advertisement("AB", "p"));
  deliver(advertisement("BA", "p"));
  EXPECT_EQ(chain_names(0x03), (std::vector<std::string>{"BA", "AB"}));  // newest first
  EXPECT_STREQ(reinterpret_cast<const char*>(find("AB", "p")->entry_name), "AB");
  EXPECT_STREQ(reinterpret_cast<const char*>(find("BA", "p")->entry_name), "BA");
}

TEST_F(RcvTest, GivenPortMatchesAStoredPortThatBeginsWithIt) {
  deliver(advertisement("R1", "Gi1/10"));
  EXPECT_NE(find("R1", "Gi1/1"), nullptr);
  EXPECT_NE(find("R1", ""), nullptr);
  tav_clear_table();
  deliver(advertisement("R1", "Gi1/1"));
  EXPECT_EQ(find("R1", "Gi1/10"), nullptr);
  EXPECT_EQ(find("R1", "Gi1/1", eth1_), nullptr);
}

TEST_F(RcvTest, LookupReportsTheNumberOfTheSamePortOnAnotherInterface) {
  tav_clear_table();
  deliver(advertisement("R1", "p"), eth0_);
  ulong number = 99;
  EXPECT_EQ(tav_hash_lookup(reinterpret_cast<const uchar*>("R1"), 2, reinterpret_cast<const uchar*>("p"), 1,
                            eth1_, &number),
            nullptr);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(tav_hash_lookup(nullptr, 0, nullptr, 0, eth0_, &number), nullptr);
  EXPECT_EQ(number, 0u);
}

// Removal at every position of one chain: the anagrams land in one bucket.
struct RemovalCase {
  std::string name;
  std::vector<int> on_eth1;  // indexes (in arrival order) of the entries learnt on eth1
};

class ChainRemoval : public RcvTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(ChainRemoval, LeavesTheRestLinkedInOrder) {
  const std::vector<std::string> names = {"ABC", "ACB", "BAC", "BCA"};
  std::vector<std::string> kept;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool eth1 = std::find(GetParam().on_eth1.begin(), GetParam().on_eth1.end(), i) != GetParam().on_eth1.end();
    deliver(advertisement(names[i], "p"), eth1 ? eth1_ : eth0_);
    if (!eth1) kept.insert(kept.begin(), names[i]);
  }
  EXPECT_EQ(tav_cache_remove_if(eth1_), 0);
  EXPECT_EQ(chain_names(bucket_of("ABC")), kept);
  EXPECT_EQ(tav_cache_entries, static_cast<int>(kept.size()));
}

INSTANTIATE_TEST_SUITE_P(Positions, ChainRemoval,
                         ::testing::Values(RemovalCase{"Head", {3}}, RemovalCase{"Tail", {0}},
                                           RemovalCase{"TwoAdjacent", {1, 2}}, RemovalCase{"All", {0, 1, 2, 3}},
                                           RemovalCase{"None", {}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RcvTest, RemovalAndClearWriteTheirLines) {
  common_.tav_event_debug = 1;
  common_.tav_adj_debug = 1;
  deliver(advertisement("R1", "p"), eth1_);
  const tav_cache_type* e = find("R1", "p", eth1_);
  char line[160];
  std::snprintf(line, sizeof line, "<7>TAV-EV: Remove entry for R1 (%p), on interface eth1\n",
                static_cast<const void*>(e));
  tav_cache_remove_if(eth1_);
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{line});
  deliver(advertisement("R2", "p"), eth0_);
  tav_clear_table();
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<7>TAV-AD: Deleted table entry for R2, interface eth0\n"});
}

TEST_F(RcvTest, ClearEmptiesEveryBucketAndRestartsTheNumbers) {
  for (const char* id : {"R1", "R2", "R3"}) deliver(advertisement(id, "p"));
  common_.global_device_number = 40;
  tav_clear_table();
  EXPECT_EQ(tav_cache_entries, 0);
  for (const tav_cache_type* head : tav_cache_table) EXPECT_EQ(head, nullptr);
  deliver(advertisement("R9", "p"));
  EXPECT_EQ(find("R9", "p")->device_number, 1u);
}

TEST_F(RcvTest, InsertRefusesANamelessEntryAndADuplicateKey) {
  deliver(advertisement("R1", "p"));
  auto* nameless = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_ATOMIC));
  tav_hash_insert(nameless);
  auto* duplicate = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_ATOMIC));
  duplicate->entry_name = static_cast<uchar*>(kmalloc(3, GFP_ATOMIC));
  std::memcpy(duplicate->entry_name, "R1", 3);
  duplicate->entry_name_len = 2;
  duplicate->dev = eth0_;
  tav_hash_insert(duplicate);
  EXPECT_EQ(tav_cache_entries, 1);
  EXPECT_EQ(chain_names(bucket_of("R1")), std::vector<std::string>{"R1"});
  tav_delete_cache_entry(nameless);
  tav_delete_cache_entry(duplicate);
}

// The whole module on simulated time: the ager that enabling starts, interface events.
class RcvModule : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}, {.name = "eth1", .ipv4 = "192.0.2.2"}});
    sim::take_sent();
    sim::take_log();
  }
  tav_cache_type* find(std::string_view id, std::string_view iface) {
    ulong number = 0;
    return tav_hash_lookup(reinterpret_cast<const uchar*>(id.data()), static_cast<int>(id.size()), nullptr, 0,
                           sim::find_interface(iface), &number);
  }
};

TEST_F(RcvModule, EntrySurvivesItsExpiryTickAndGoesAtTheNext) {
  // A ttl of 20 s expires exactly at the ager's second periodic run: it survives that tick.
  ASSERT_TRUE(sim::receive("eth0", advertisement("R1", "p", 20)));
  ASSERT_NE(find("R1", "eth0"), nullptr);
  sim::advance_ms(20 * 1000);
  EXPECT_NE(find("R1", "eth0"), nullptr);
  tavcommon->tav_adj_debug = 1;
  sim::advance_ms(1);
  EXPECT_EQ(find("R1", "eth0"), nullptr);
  EXPECT_EQ(tav_cache_entries, 0);
  const auto log = sim::take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("<7>TAV-AD: Aging entry for R1 (0x", 0), 0u);
  EXPECT_NE(log[0].find("), on interface eth0\n"), std::string::npos);
  EXPECT_TRUE(sim::timer_armed(&tav_ager_timer));  // re-armed with an empty table too
}

TEST_F(RcvModule, RefreshedEntryStays) {
  sim::receive("eth0", advertisement("R1", "p", 15));
  for (int i = 0; i < 6; ++i) {
    sim::advance_ms(10 * 1000);
    sim::receive("eth0", advertisement("R1", "p", 15));
  }
  EXPECT_NE(find("R1", "eth0"), nullptr);
  EXPECT_EQ(tav_cache_entries, 1);
}

TEST_F(RcvModule, TtlZeroGoesAtTheNextTick) {
  sim::advance_ms(5 * 1000);
  sim::receive("eth0", advertisement("R1", "p", 0));
  EXPECT_NE(find("R1", "eth0"), nullptr);
  sim::advance_ms(1);
  EXPECT_EQ(find("R1", "eth0"), nullptr);
}

TEST_F(RcvModule, InterfaceDownOrGoneRemovesItsNeighboursOnly) {
  sim::receive("eth0", advertisement("R1", "p"));
  sim::receive("eth1", advertisement("R1", "p"));
  sim::receive("eth1", advertisement("R2", "p"));
  ASSERT_EQ(tav_cache_entries, 3);
  sim::set_up("eth1", false);
  EXPECT_EQ(tav_cache_entries, 1);
  EXPECT_NE(find("R1", "eth0"), nullptr);
  sim::remove_interface("eth0");
  EXPECT_EQ(tav_cache_entries, 0);
}

TEST_F(RcvModule, FramesAreIgnoredWhileTheProtocolIsOff) {
  tavcommon->tavGlobalRun = 0;
  sim::receive("eth0", advertisement("R1", "p"));
  EXPECT_EQ(tav_cache_entries, 0);
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT], 0u);
}

}  // namespace
}  // namespace tavtest
