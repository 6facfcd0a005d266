// The fast start (a few advertisements 1 s apart when an interface starts being advertised)
// and the last word (one with a hold time of 0 when it stops), on simulated time.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/sim.h"
#include "support/module_fixture.h"
#include "support/tav_frames.h"
#include "tav.h"

namespace {

using tavtest::Bytes;
using tavtest::ModuleTest;

constexpr size_t kTtlAt = ETH_HLEN + 8 + 1;  // 802.3 header, LLC and SNAP, version
constexpr size_t kPduAt = ETH_HLEN + 8;
constexpr ulong kSpacingMs = TAV_FAST_SPACING * 1000 / HZ;
constexpr ulong kIntervalMs = TAV_DEFAULT_INTERVAL * 1000;

struct Sent {
  ulong at_ms;  // since the test's mark
  uchar ttl;
};

class Fast : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    tav_fast_count = TAV_DEFAULT_FAST_COUNT;
    sim::add_interface({.name = "eth0", .mac = {2, 0, 0, 0, 0, 1}, .ipv4 = "192.0.2.1"});
    sim::add_interface({.name = "eth1", .mac = {2, 0, 0, 0, 0, 2}, .ipv4 = "192.0.2.2"});
    load();
    set_texts("node1", nullptr, "1.0", "MODEL-A");
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_tlv_platform", "MODEL-A"), 0);
  }

  void TearDown() override {
    ModuleTest::TearDown();
    tav_fast_count = 0;
    tav_leave = 1;
  }

  void mark() {
    mark_ = sim::now();
    sim::take_sent();
  }

  // Moves time on by `ms` in steps of one tick, noting each frame sent with its time;
  // `each` runs at every tick before time moves, with the time since the mark.
  std::map<std::string, std::vector<Sent>> run(ulong ms, const std::function<void(ulong)>& each = {}) {
    std::map<std::string, std::vector<Sent>> sent;
    take(sent);
    for (ulong i = 0; i < ms; ++i) {
      if (each) {
        each(sim::now() - mark_);
        take(sent);
      }
      sim::advance_ms(1);
      take(sent);
    }
    return sent;
  }

  static std::vector<ulong> times(const std::vector<Sent>& sent) {
    std::vector<ulong> out;
    for (const Sent& s : sent) out.push_back(s.at_ms);
    return out;
  }

  // A fast start marked now: one advertisement within a tick, then the others one spacing
  // apart (to the tick), all with the hold time.
  void expect_fast_start(const std::vector<Sent>& sent, ulong from_ms = 0) {
    ASSERT_GE(sent.size(), static_cast<size_t>(tav_fast_count));
    for (int i = 0; i < tav_fast_count; ++i) {
      const ulong earliest = from_ms + static_cast<ulong>(i) * kSpacingMs;
      EXPECT_GE(sent[i].at_ms, earliest) << "advertisement " << i;
      EXPECT_LE(sent[i].at_ms, earliest + 1) << "advertisement " << i;
      EXPECT_EQ(sent[i].ttl, TAV_DEFAULT_HOLD_TIME);
    }
  }

  ulong mark_ = 0;

 private:
  void take(std::map<std::string, std::vector<Sent>>& sent) {
    for (auto& f : sim::take_sent()) {
      EXPECT_EQ(tav_checksum(f.bytes.data() + kPduAt, static_cast<int>(f.bytes.size() - kPduAt)), 0);
      sent[f.dev].push_back({sim::now() - mark_, f.bytes.at(kTtlAt)});
    }
  }
};

TEST_F(Fast, SwitchingOnStartsFastAndThePeriodicCycleKeepsItsTicks) {
  mark();
  switch_on();
  auto sent = run(3 * kIntervalMs);
  for (const char* dev : {"eth0", "eth1"}) {
    SCOPED_TRACE(dev);
    expect_fast_start(sent[dev]);
    std::vector<ulong> expected;
    for (int i = 0; i < tav_fast_count; ++i) expected.push_back(static_cast<ulong>(i) * kSpacingMs);
    for (ulong t = kIntervalMs; t <= 3 * kIntervalMs; t += kIntervalMs) expected.push_back(t);
    EXPECT_EQ(times(sent[dev]), expected) << "the periodic cycle as without the fast start";
  }
}

// Each way an interface starts being advertised while the protocol runs.
struct TriggerCase {
  const char* name;
  std::function<void()> before;   // while the protocol runs, then time passes
  std::function<void()> trigger;
  const char* dev;
};

class Trigger : public Fast, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(Trigger, StartsFast) {
  const auto& c = GetParam();
  switch_on();
  if (c.before) c.before();
  sim::advance_ms(10000);
  mark();
  c.trigger();
  auto sent = run(static_cast<ulong>(tav_fast_count) * kSpacingMs + 1000);
  expect_fast_start(sent[c.dev]);
  EXPECT_EQ(sent[c.dev].size(), static_cast<size_t>(tav_fast_count)) << "then the periodic cycle alone";
  EXPECT_EQ(sent.count(c.dev == std::string("eth0") ? "eth1" : "eth0"), 0u) << "the other interface keeps its cycle";
}

INSTANTIATE_TEST_SUITE_P(
    Events, Trigger,
    ::testing::Values(
        TriggerCase{"InterfaceUp", [] { sim::set_up("eth1", false); }, [] { sim::set_up("eth1", true); }, "eth1"},
        TriggerCase{"CarrierBack", [] { sim::set_carrier("eth1", false); }, [] { sim::set_carrier("eth1", true); },
                    "eth1"},
        TriggerCase{"NewInterface", nullptr, [] { sim::add_interface({.name = "eth5", .mac = {2, 0, 0, 0, 0, 5}}); },
                    "eth5"},
        TriggerCase{"NewInterfaceOtherName", nullptr,
                    [] { sim::add_interface({.name = "ens5", .mac = {2, 0, 0, 0, 0, 6}}); }, "ens5"},
        TriggerCase{"EnabledByName", [] { sim::write_file("/proc/sys/net/tav/tav_int_disable", "eth1"); },
                    [] { sim::write_file("/proc/sys/net/tav/tav_int_enable", "eth1"); }, "eth1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A neighbour new to the table hears us at once: a fast start on its port, one at a time,
// each no sooner than a spacing after the port's last fast advertisement, so that however
// many neighbours appear the port sends at most one extra advertisement a spacing.
struct NewNeighbourCase {
  const char* name;
  int fast_count;
  const char* known;  // learnt at the switch-on, long before the mark; or null
  std::vector<std::pair<ulong, std::string>> heard;  // on eth0: ms after the mark, device ID
  uchar ttl;                // of what is heard
  std::vector<ulong> eth0;  // ms after the mark of eth0's advertisements
};

std::vector<ulong> every_spacing(ulong from, int count) {
  std::vector<ulong> out;
  for (int i = 0; i < count; ++i) out.push_back(from + static_cast<ulong>(i) * kSpacingMs);
  return out;
}

// A made-up neighbour every 10 ms for 10 s.
std::vector<std::pair<ulong, std::string>> flood() {
  std::vector<std::pair<ulong, std::string>> out;
  for (ulong t = 0; t < 10000; t += 10) out.push_back({t, "made-up-" + std::to_string(t)});
  return out;
}

class NewNeighbour : public Fast, public ::testing::WithParamInterface<NewNeighbourCase> {};

TEST_P(NewNeighbour, StartsFastOnItsPortBounded) {
  const NewNeighbourCase& c = GetParam();
  tav_fast_count = c.fast_count;
  switch_on();
  if (c.known) {
    ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement(c.known, "Gi0/1", 180)));
  }
  sim::advance_ms(10000);
  mark();
  size_t next = 0;
  auto sent = run(12000, [&](ulong at) {
    for (; next < c.heard.size() && c.heard[next].first == at; ++next)
      ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement(c.heard[next].second, "Gi0/1", c.ttl)));
  });
  EXPECT_EQ(times(sent["eth0"]), c.eth0);
  for (const Sent& s : sent["eth0"]) EXPECT_EQ(s.ttl, TAV_DEFAULT_HOLD_TIME);
  EXPECT_EQ(sent.count("eth1"), 0u) << "the other port keeps its cycle";
}

INSTANTIATE_TEST_SUITE_P(
    Heard, NewNeighbour,
    ::testing::Values(
        // The frame arrives before the tick moves; the first advertisement goes at the next.
        NewNeighbourCase{"OneNew", TAV_DEFAULT_FAST_COUNT, nullptr, {{0, "R1"}}, 180, every_spacing(1, 3)},
        NewNeighbourCase{"KnownRefreshed", TAV_DEFAULT_FAST_COUNT, "R1", {{0, "R1"}}, 180, {}},
        NewNeighbourCase{"AStrangersLastWord", TAV_DEFAULT_FAST_COUNT, nullptr, {{0, "R1"}}, 0, {}},
        NewNeighbourCase{"AnotherDuringIt", TAV_DEFAULT_FAST_COUNT, nullptr, {{0, "R1"}, {500, "R2"}}, 180,
                         every_spacing(1, 3)},
        // Just after one ended: the next waits a spacing from its last advertisement.
        NewNeighbourCase{"SoonAfterOne", TAV_DEFAULT_FAST_COUNT, nullptr, {{0, "R1"}, {2200, "R2"}}, 180,
                         every_spacing(1, 6)},
        NewNeighbourCase{"LongAfterOne", TAV_DEFAULT_FAST_COUNT, nullptr, {{0, "R1"}, {5000, "R2"}}, 180,
                         {1, 1001, 2001, 5001, 6001, 7001}},
        // Hold times of 1 s, so that the table never fills.
        NewNeighbourCase{"Flood", TAV_DEFAULT_FAST_COUNT, nullptr, flood(), 1, every_spacing(1, 12)},
        NewNeighbourCase{"FloodOneAtATime", 1, nullptr, flood(), 1, every_spacing(1, 11)},
        NewNeighbourCase{"OffWithTheFastStart", 0, nullptr, {{0, "R1"}, {5000, "R2"}}, 180, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fast, NothingStartsFastWhileTheProtocolIsOffOrWithACountOf0) {
  sim::set_up("eth1", false);
  sim::set_up("eth1", true);
  mark();
  EXPECT_TRUE(run(5000).empty()) << "switched off";
  tav_fast_count = 0;
  switch_on();
  sim::set_carrier("eth1", false);
  sim::set_carrier("eth1", true);
  mark();
  auto sent = run(kIntervalMs);
  EXPECT_EQ(times(sent["eth0"]), std::vector<ulong>{kIntervalMs});
  EXPECT_EQ(times(sent["eth1"]), std::vector<ulong>{kIntervalMs});
}

TEST_F(Fast, ADownInterfaceEndsItsFastStart) {
  switch_on();
  sim::advance_ms(10000);
  sim::set_up("eth1", false);
  sim::set_up("eth1", true);
  mark();
  sim::advance_ms(1);
  sim::set_up("eth1", false);
  auto sent = run(5000);
  EXPECT_EQ(sent["eth1"].size(), 1u);
}

TEST_F(Fast, ACountOutsideItsRangeIsTheDefault) {
  unload();
  for (int wrong : {-1, TAV_MAX_FAST_COUNT + 1}) {
    tav_fast_count = wrong;
    load();
    EXPECT_EQ(tav_fast_count, TAV_DEFAULT_FAST_COUNT);
    unload();
  }
  tav_fast_count = TAV_MAX_FAST_COUNT + 1;
  ASSERT_EQ(init_module(), 0);
  EXPECT_EQ(sim::take_log()[1], "<4>TAV: tav_fast_count=11 is outside 0 to 10; using 3\n");
  cleanup_module();
}

// ---------------------------------------------------------------------------------------
// The last word.

struct LeaveCase {
  const char* name;
  int leave;  // the parameter
  std::vector<std::pair<const char*, const char*>> writes;  // setting and value; none: module stop
  std::map<std::string, int> last_words;  // per interface
};

class Leave : public Fast, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(Leave, HoldTimeZeroOnEveryInterfaceThatStops) {
  const auto& c = GetParam();
  tav_leave = c.leave;
  sim::add_interface({.name = "ens6", .up = false});  // down: nothing to say
  switch_on();
  sim::advance_ms(10000);
  sim::take_sent();
  for (const auto& [setting, value] : c.writes)
    EXPECT_GT(sim::write_file(std::string("/proc/sys/net/tav/") + setting, value), 0);
  if (c.writes.empty()) unload();
  std::map<std::string, int> last_words;
  for (auto& f : sim::take_sent()) {
    EXPECT_EQ(f.bytes.at(kTtlAt), 0) << f.dev;
    EXPECT_EQ(tav_checksum(f.bytes.data() + kPduAt, static_cast<int>(f.bytes.size() - kPduAt)), 0);
    ++last_words[f.dev];
  }
  EXPECT_EQ(last_words, c.last_words);
  if (c.writes.empty()) return;
  sim::advance_ms(5 * kIntervalMs);
  for (auto& f : sim::take_sent()) EXPECT_NE(f.dev, "eth1") << "nothing after the last word";
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Leave,
    ::testing::Values(LeaveCase{"SwitchedOff", 1, {{"tav_global_run", "0"}}, {{"eth0", 1}, {"eth1", 1}}},
                      LeaveCase{"DisabledByName", 1, {{"tav_int_disable", "eth1"}}, {{"eth1", 1}}},
                      LeaveCase{"DisabledTwice", 1, {{"tav_int_disable", "eth1"}, {"tav_int_disable", "eth1"}},
                                {{"eth1", 1}}},
                      LeaveCase{"ModuleStop", 1, {}, {{"eth0", 1}, {"eth1", 1}}},
                      LeaveCase{"ParameterOff", 0, {{"tav_global_run", "0"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fast, NoLastWordWhenNothingWasAdvertised) {
  tavcommon->tavGlobalRun = 1;  // no platform: the cycle never started
  tavcommon->logical_platform = nullptr;
  enable_tav();
  disable_tav();
  EXPECT_TRUE(sim::take_sent().empty());
  cleanup_module();
  EXPECT_TRUE(sim::take_sent().empty());
  load();
}

// A neighbour's last word (its advertisement repeated with a hold time of 0) removes it
// at the next tick, not at its earlier hold time's end.
TEST_F(Fast, ANeighboursLastWordRemovesItAtTheNextTick) {
  switch_on();
  ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("peer", "Gi0/1", 180)));
  sim::advance_ms(3000);
  ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("peer", "Gi0/1", 0)));
  EXPECT_EQ(tav_cache_entries, 1);
  sim::advance_ms(1);
  EXPECT_EQ(tav_cache_entries, 0) << "gone once its hold time of 0 has passed";
}

}  // namespace
