// A port without a link has no neighbours: a down interface or a lost carrier removes what
// was learnt on it at once, says why, and frames taken afterwards (still queued from before
// the loss) learn nothing there until the link is back.
#include <functional>
#include <string>
#include <vector>

#include "accept_cache_support.h"
#include "tav_status.h"

namespace cacheaccept {
namespace {

struct Removal {
  std::string device_id;
  uint why;
  bool operator==(const Removal&) const = default;
};

std::vector<Removal>* removals = nullptr;

void record_removal(tav_neighbour_event event, const tav_status_neighbour* n, uint detail, const tav_status_neighbour*) {
  if (event != TAV_NEIGHBOUR_REMOVED) return;
  removals->push_back({std::string(reinterpret_cast<const char*>(n->device_id), static_cast<size_t>(n->device_id_len)),
                       detail});
}

struct LinkCase {
  const char* name;
  std::function<void()> lose;
  std::function<void()> regain;
  uint why;
  const char* state;  // of eth0 while the link is lost: "up" with carrier false, or down
};

class Link : public Appliance, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    Appliance::SetUp();
    removals = &seen;
    tav_neighbour_hook = record_removal;
  }
  void TearDown() override {
    tav_neighbour_hook = nullptr;
    removals = nullptr;
    Appliance::TearDown();
  }
  static tav_status_interface eth0() {
    tav_status_interface out[4];
    const int n = tav_status_interfaces(out, 4);
    for (int i = 0; i < n; ++i)
      if (std::string(out[i].name) == "eth0") return out[i];
    ADD_FAILURE() << "no eth0";
    return {};
  }
  std::vector<Removal> seen;
};

TEST_P(Link, LostLinkRemovesItsNeighboursAtOnceAndLearnsNothingUntilItIsBack) {
  const LinkCase& c = GetParam();
  receive("eth0", neighbour("R1", "p"));
  receive("eth0", neighbour("R2", "p"));
  receive("eth1", neighbour("R3", "p"));
  ASSERT_EQ(listed().size(), 3u);
  c.lose();
  EXPECT_EQ(listed(), std::vector<std::string>{"R3"}) << "at once, not after the hold time";
  EXPECT_EQ(tav_cache_entries, 1);
  ASSERT_EQ(seen.size(), 2u);
  for (const Removal& r : seen) EXPECT_EQ(r.why, c.why) << r.device_id;
  const tav_status_interface lost = eth0();
  EXPECT_EQ(lost.neighbours, 0);
  EXPECT_FALSE(lost.up && lost.carrier) << c.state;
  EXPECT_EQ(bool(lost.up), std::string(c.state) == "up");

  // Frames taken after the loss, as from a ring that still held them: refused, no entry.
  const ulong refused_before = lost.frames_refused;
  receive("eth0", neighbour("R1", "p"));
  receive("eth0", neighbour("R4", "p"));
  EXPECT_EQ(listed(), std::vector<std::string>{"R3"});
  EXPECT_EQ(eth0().frames_refused, refused_before + 2);
  receive("eth1", neighbour("R5", "p"));  // the other port learns as always
  EXPECT_EQ(tav_cache_entries, 2);

  c.regain();
  receive("eth0", neighbour("R1", "p"));
  EXPECT_EQ(tav_cache_entries, 3) << "learnt again once the link is back";
  EXPECT_TRUE(eth0().up && eth0().carrier);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Link,
    ::testing::Values(LinkCase{"CarrierLost", [] { sim::set_carrier("eth0", false); },
                               [] { sim::set_carrier("eth0", true); }, TAV_REMOVED_NO_CARRIER, "up"},
                      LinkCase{"Down", [] { sim::set_up("eth0", false); }, [] { sim::set_up("eth0", true); },
                               TAV_REMOVED_DOWN, "down"},
                      LinkCase{"CarrierLostThenDown",
                               [] {
                                 sim::set_carrier("eth0", false);
                                 sim::set_up("eth0", false);
                               },
                               [] {
                                 sim::set_up("eth0", true);
                                 sim::set_carrier("eth0", true);
                               },
                               TAV_REMOVED_NO_CARRIER, "down"}),
    [](const auto& info) { return std::string(info.param.name); });

// The carrier's loss is told in the event trace like a down; its return removes nothing.
TEST_F(Link, CarrierLossIsLoggedAndItsReturnLeavesTheTableAlone) {
  ctl(TAV_EVENT_DEBUG_ON);
  receive("eth0", neighbour("R1", "p"));
  sim::take_log();
  sim::set_carrier("eth0", false);
  const auto log = sim::take_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "<7>TAV-EV: Interface device eth0 no carrier\n");
  sim::set_carrier("eth0", true);
  receive("eth0", neighbour("R1", "p"));
  seen.clear();
  sim::set_carrier("eth0", true);  // no change
  sim::set_up("eth1", true);       // already up
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(listed(), std::vector<std::string>{"R1"});
}

// An interface that registers down has had no link to lose: its frames are taken, as
// before any event said otherwise.
TEST_F(Link, AnInterfaceNeverUpStillTakesFrames) {
  sim::add_interface({.name = "eth2", .ipv4 = "192.0.2.3", .up = false});
  sim::advance_ms(1);  // all-multicast raised
  receive("eth2", neighbour("R1", "p"));
  EXPECT_EQ(listed(), std::vector<std::string>{"R1"});
}

}  // namespace
}  // namespace cacheaccept
