// Two contexts running advertisement cycles at once (the timer and a settings write) never
// encode into, or send from, one record at the same time. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/sim.h"
#include "support/tav_frames.h"
#include "support/module_fixture.h"
#include "tav.h"

namespace {

using tavtest::ModuleTest;

TEST_F(ModuleTest, ConcurrentCyclesNeverShareARecord) {
  sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
  sim::add_interface({.name = "eth1", .ipv4 = "192.0.2.2"});
  load();
  set_texts("node1", "SN1", "1.0", "MODEL-A");
  switch_on();
  auto cycles = [] {
    for (int i = 0; i < 200; ++i) tav_timed_out(0);
  };
  std::thread timer_side(cycles);
  std::thread settings_side([] {
    for (int i = 0; i < 200; ++i) {
      tavcommon->tavGlobalRun = 1;
      enable_tav();
    }
  });
  timer_side.join();
  settings_side.join();
  const auto sent = sim::take_sent();
  EXPECT_EQ(sent.size(), 2u * (1 + 400));
  for (const auto& f : sent)
    EXPECT_EQ(tav_checksum(f.bytes.data() + 22, static_cast<int>(f.bytes.size() - 22)), 0) << f.dev;
}

// An interface that comes and goes while advertisements are built and sent, and while
// frames arrive, never leaves a record or an entry pointing at a freed interface.
TEST_F(ModuleTest, InterfaceChurnDuringCyclesAndReceive) {
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}});
  std::atomic<bool> done{false};
  std::thread cycles([&] {
    while (!done) tav_timed_out(0);
  });
  std::thread frames([&] {
    const auto frame = tavtest::advertisement("SW1", "Gi0/1");
    while (!done) sim::receive("eth0", frame);
  });
  for (int i = 0; i < 100; ++i) {
    sim::add_interface({.name = "ve0", .ipv4 = "192.0.2.9"});
    sim::remove_interface("ve0");
  }
  done = true;
  cycles.join();
  frames.join();
  for (tav_netdevice* r = tavdevice_list; r; r = r->next) EXPECT_STREQ(r->name, "eth0");
  sim::take_sent();
}

// Fast starts and last words while the cycle runs, the interface goes up and down, its
// carrier comes and goes, and it is switched off and on by name: every frame is whole,
// with the hold time or 0.
TEST_F(ModuleTest, FastStartsAndLastWordsDuringCyclesAndEvents) {
  tav_fast_count = TAV_MAX_FAST_COUNT;
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}, {.name = "eth1", .ipv4 = "192.0.2.2"}});
  std::atomic<bool> done{false};
  std::thread timers([&] {
    while (!done) {
      tav_timed_out(0);
      tav_fast_send(0);
    }
  });
  std::thread names([&] {
    while (!done) {
      interface_tav_enable(0, "eth1");
      interface_tav_enable(1, "eth1");
    }
  });
  for (int i = 0; i < 200; ++i) {
    sim::set_up("eth1", i % 2 == 0);
    sim::set_carrier("eth0", i % 2 == 0);
  }
  done = true;
  timers.join();
  names.join();
  for (const auto& f : sim::take_sent()) {
    EXPECT_EQ(tav_checksum(f.bytes.data() + 22, static_cast<int>(f.bytes.size() - 22)), 0) << f.dev;
    EXPECT_TRUE(f.bytes.at(23) == 0 || f.bytes.at(23) == TAV_DEFAULT_HOLD_TIME) << f.dev;
  }
}

}  // namespace
