// Removal on time: a neighbour whose hold time runs out is removed at the next tick, so
// the listing, the removal event and the table's count agree; refreshes keep it, a
// repeat with a shorter hold time brings its end forward, and entries due at one tick go
// in the order a walk of the buckets meets them; the ager's own round stays as it was.
#include <cstring>
#include <string>
#include <vector>

#include "accept_cache_support.h"
#include "tav_rcv.h"
#include "tav_status.h"

namespace cacheaccept {
namespace {

struct Gone {
  std::string device_id;
  ulong at_ms;  // since the fixture's start
  bool operator==(const Gone&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Gone& g) { return os << "{" << g.device_id << " @" << g.at_ms << "}"; }

std::vector<Gone>* gone = nullptr;
ulong start_ms = 0;

void record_gone(tav_neighbour_event event, const tav_status_neighbour* n, uint why, const tav_status_neighbour*) {
  if (event != TAV_NEIGHBOUR_REMOVED || why != TAV_REMOVED_EXPIRED) return;
  gone->push_back({std::string(reinterpret_cast<const char*>(n->device_id), static_cast<size_t>(n->device_id_len)),
                   (sim::now() - start_ms) * 1000 / HZ});
}

class Expiry : public Appliance {
 protected:
  void SetUp() override {
    Appliance::SetUp();
    start_ms = sim::now();
    gone = &seen;
    tav_neighbour_hook = record_gone;
  }
  void TearDown() override {
    tav_neighbour_hook = nullptr;
    gone = nullptr;
    Appliance::TearDown();
  }
  void at(ulong ms) { sim::advance_ms(ms - (sim::now() - start_ms) * 1000 / HZ); }
  // Runs to `ms` a tick at a time, checking that the listing and the table agree at each.
  void run_to(ulong ms) {
    while ((sim::now() - start_ms) * 1000 / HZ < ms) {
      sim::advance_ms(1);
      ASSERT_EQ(static_cast<int>(listed().size()), tav_cache_entries) << "at " << (sim::now() - start_ms) << " ticks";
    }
  }
  std::vector<Gone> seen;
};

struct Heard {
  ulong at_ms;
  const char* id;
  uchar ttl;
};
struct ExpiryCase {
  const char* name;
  std::vector<Heard> heard;
  std::vector<Gone> gone;  // in order
};

class ExpiryCases : public Expiry, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiryCases, EachGoesWhenItsHoldTimeRunsOut) {
  const ExpiryCase& c = GetParam();
  for (const Heard& h : c.heard) {
    at(h.at_ms);
    receive("eth0", neighbour(h.id, "p", {}, h.ttl));
  }
  const ulong last = c.gone.empty() ? 0 : c.gone.back().at_ms;
  run_to(last + 2000);
  EXPECT_EQ(seen, c.gone);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, ExpiryCases,
    ::testing::Values(
        // Not at the ager's periodic runs (10 s, 20 s, ...): at the tick after each end.
        ExpiryCase{"One", {{0, "R1", 3}}, {{"R1", 3001}}},
        ExpiryCase{"ShorterLearntLater", {{0, "R1", 30}, {1000, "R2", 5}, {2500, "R3", 12}},
                   {{"R2", 6001}, {"R3", 14501}, {"R1", 30001}}},
        ExpiryCase{"Refreshed", {{0, "R1", 5}, {4000, "R1", 5}, {8000, "R1", 5}}, {{"R1", 13001}}},
        ExpiryCase{"RepeatShortensItsHold", {{0, "R1", 180}, {2000, "R1", 3}}, {{"R1", 5001}}},
        ExpiryCase{"HoldOfZero", {{0, "R1", 180}, {7000, "R1", 0}}, {{"R1", 7001}}},
        ExpiryCase{"LongestHold", {{0, "R1", 255}}, {{"R1", 255001}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries due at one tick go in the order a walk of the buckets meets them, as the
// reports list them: AB and BA share a bucket, the newer first.
TEST_F(Expiry, EntriesDueAtOneTickGoInBucketOrder) {
  for (const char* id : {"AB", "C", "BA", "A", "Z1"}) receive("eth0", neighbour(id, "p", {}, 4));
  const std::vector<std::string> order = listed();
  run_to(5000);
  std::vector<std::string> removed;
  for (const Gone& g : seen) {
    removed.push_back(g.device_id);
    EXPECT_EQ(g.at_ms, 4001u) << g.device_id;
  }
  EXPECT_EQ(removed, order);
}

// A table filled by other means than the intake (entries linked into the buckets by hand)
// still ages: the queue is made anew from the buckets.
TEST_F(Expiry, EntriesLinkedByHandAreAgedToo) {
  receive("eth0", neighbour("R1", "p", {}, 50));
  {
    tav_table_guard guard;
    auto* entry = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_KERNEL));
    entry->entry_name = static_cast<uchar*>(kzalloc(3, GFP_KERNEL));
    std::memcpy(entry->entry_name, "H1", 2);
    entry->entry_name_len = 2;
    entry->dev = sim::find_interface("eth0");
    entry->expiration_time = sim::now() + 2 * HZ;
    tav_cache_type*& head = tav_cache_table[tav_hash(entry->entry_name, 2)];
    entry->next = head;
    head = entry;
    ++tav_cache_entries;
  }
  at(13000);  // the listing hides it from its expiry on, as before
  EXPECT_EQ(seen, (std::vector<Gone>{{"H1", 10000}})) << "at the ager's periodic run";
  EXPECT_EQ(listed(), std::vector<std::string>{"R1"});
}

// The removals come on time, while the ager itself keeps its steady round: with the trace
// on, its line appears every 10 s from the switch-on and at no other time.
class TracedExpiry : public Expiry {
 protected:
  int dev_debug() const override { return 1; }
};

TEST_F(TracedExpiry, TheAgerKeepsItsTenSecondRound) {
  receive("eth0", neighbour("R1", "p", {}, 3));
  receive("eth0", neighbour("R2", "p", {}, 14));
  std::vector<ulong> ager_runs;
  while ((sim::now() - start_ms) * 1000 / HZ < 31000) {
    sim::advance_ms(1);
    for (const std::string& line : sim::take_log())
      if (line == "tav_cache_ager(): Begin\n") ager_runs.push_back((sim::now() - start_ms) * 1000 / HZ);
  }
  EXPECT_EQ(seen, (std::vector<Gone>{{"R1", 3001}, {"R2", 14001}}));
  EXPECT_EQ(ager_runs, (std::vector<ulong>{10000, 20000, 30000}));
}

}  // namespace
}  // namespace cacheaccept
