// tavd's event queue as the module's hook reaches it from the intake's threads: a queue
// may go (uninstalled and destroyed) while calls run, and none of them touches it after.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "control_events.h"

namespace {

TEST(EventQueue, GoesWhileTheHookIsCalled) {
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> calls{0};
  std::vector<std::thread> intake;
  for (int t = 0; t < 4; ++t)
    intake.emplace_back([&] {
      const tav_status_neighbour neighbour{};
      while (!stop.load())
        if (const tav_neighbour_hook_t hook = tav_neighbour_hook.load()) {
          hook(TAV_NEIGHBOUR_ADDED, &neighbour, 0, nullptr);
          calls.fetch_add(1);
        }
    });
  for (int round = 0; round < 3000; ++round) {
    auto queue = std::make_unique<tavd::EventQueue>(2);
    ASSERT_EQ(queue->install(), "");
    queue->listen(true);
    const unsigned long before = calls.load();
    while (calls.load() < before + 2) std::this_thread::yield();
    queue.reset();  // uninstalls, then frees the ring, its lock and its eventfd
  }
  stop.store(true);
  for (auto& t : intake) t.join();
  EXPECT_EQ(tav_neighbour_hook.load(), nullptr);
}

TEST(EventQueue, KeepsWhatFitsAndCountsTheRest) {
  tavd::EventQueue queue(2);
  ASSERT_EQ(queue.install(), "");
  queue.listen(true);
  const tav_neighbour_hook_t hook = tav_neighbour_hook.load();
  ASSERT_NE(hook, nullptr);
  tav_status_neighbour neighbour{}, before{};
  before.device_number = 7;
  for (uint changed = 1; changed <= 5; ++changed)
    hook(TAV_NEIGHBOUR_CHANGED, &neighbour, changed, changed == 2 ? &before : nullptr);
  std::vector<tavd::NeighbourEvent> events;
  EXPECT_EQ(queue.drain(events), 3UL);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].changed, 1U);
  EXPECT_FALSE(events[0].has_previous);
  EXPECT_EQ(events[1].changed, 2U);
  ASSERT_TRUE(events[1].has_previous) << "the neighbour the port saw before travels with the event";
  EXPECT_EQ(events[1].previous.device_number, 7UL);
  queue.uninstall();
  EXPECT_EQ(tav_neighbour_hook.load(), nullptr);
}

}  // namespace
