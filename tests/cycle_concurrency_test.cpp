// Two contexts running advertisement cycles at once (the timer and a settings write) never
// encode into, or send from, one record at the same time. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "host/sim.h"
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

}  // namespace
