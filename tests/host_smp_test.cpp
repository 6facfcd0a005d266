// The simulated host's processors and the kernel-shaped primitives built on them: which
// thread runs as which processor, local/global locks, READ_ONCE and WRITE_ONCE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "host/compiler.h"
#include "host/lglock.h"
#include "host/sim.h"
#include "host/smp.h"

namespace {

using namespace std::chrono_literals;

int cpu_of_new_thread() {
  int cpu = -1;
  std::thread([&] { cpu = smp_processor_id(); }).join();
  return cpu;
}

TEST(SimCpus, TheTestsThreadIsProcessorZeroAndEachThreadItStartsTheNext) {
  sim::reset();
  EXPECT_EQ(smp_processor_id(), 0);
  std::vector<int> seen;
  for (int i = 0; i < NR_CPUS + 1; ++i) seen.push_back(cpu_of_new_thread());
  std::vector<int> wanted;
  for (int i = 1; i <= NR_CPUS + 1; ++i) wanted.push_back(i % NR_CPUS);  // past the last: shared
  EXPECT_EQ(seen, wanted);
  EXPECT_EQ(smp_processor_id(), 0);
  sim::reset();
  EXPECT_EQ(cpu_of_new_thread(), 1);  // numbered anew
}

TEST(SimCpus, AThreadKeepsItsProcessor) {
  sim::reset();
  std::thread([] {
    const int first = smp_processor_id();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(smp_processor_id(), first);
    EXPECT_EQ(raw_smp_processor_id(), first);
  }).join();
}

TEST(LgLock, LocalHoldersOnTwoProcessorsRunSideBySide) {
  sim::reset();
  lglock lg;
  std::promise<void> in_use;
  std::promise<void> held;
  auto other = std::async(std::launch::async, [&] {
    lg_local_lock(&lg);  // its processor comes into use
    lg_local_unlock(&lg);
    in_use.set_value();
    held.get_future().wait();
    lg_local_lock(&lg);  // beside processor 0's holder
    lg_local_unlock(&lg);
  });
  in_use.get_future().wait();
  lg_local_lock(&lg);
  held.set_value();
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
  lg_local_unlock(&lg);
}

TEST(LgLock, TheGlobalHolderExcludesAProcessorThatComesIntoUseMeanwhile) {
  sim::reset();
  lglock lg;
  lg_local_lock(&lg);  // processor 0 in use
  lg_local_unlock(&lg);
  lg_global_lock(&lg);
  std::atomic<bool> entered{false};
  auto newcomer = std::async(std::launch::async, [&] {
    lg_local_lock(&lg);  // a processor first seen now
    entered = true;
    lg_local_unlock(&lg);
  });
  EXPECT_EQ(newcomer.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(entered.load());
  lg_global_unlock(&lg);
  EXPECT_EQ(newcomer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(entered.load());
}

TEST(LgLock, TheGlobalHolderWaitsForEveryLocalHolder) {
  sim::reset();
  lglock lg;
  std::promise<void> holding;
  std::promise<void> let_go;
  std::thread holder([&] {
    lg_local_lock(&lg);
    holding.set_value();
    let_go.get_future().wait();
    lg_local_unlock(&lg);
  });
  holding.get_future().wait();
  auto global = std::async(std::launch::async, [&] {
    lg_global_lock(&lg);
    lg_global_unlock(&lg);
  });
  EXPECT_EQ(global.wait_for(50ms), std::future_status::timeout);
  let_go.set_value();
  EXPECT_EQ(global.wait_for(5s), std::future_status::ready);
  holder.join();
}

// Local holders each count on their own processor's plain word; global holders add them
// all up and check that no local holder is inside. Under ThreadSanitizer a gap in the
// exclusion is also a race on the words.
TEST(LgLock, ManyLocalAndGlobalHoldersNeverOverlap) {
  sim::reset();
  lglock lg;
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  struct alignas(64) Word {
    long n = 0;
  };
  Word words[NR_CPUS];
  std::atomic<int> locals_inside{0};
  std::atomic<bool> global_inside{false};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t == 0 && i % 8 == 0) {
          lg_global_lock(&lg);
          global_inside = true;
          if (locals_inside.load() != 0) ++overlaps;
          long sum = 0;
          for (const Word& w : words) sum += w.n;
          EXPECT_GE(sum, 0);
          global_inside = false;
          lg_global_unlock(&lg);
        } else {
          lg_local_lock(&lg);
          ++locals_inside;
          if (global_inside.load()) ++overlaps;
          ++words[smp_processor_id()].n;
          --locals_inside;
          lg_local_unlock(&lg);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  long sum = 0;
  for (const Word& w : words) sum += w.n;
  EXPECT_EQ(sum, (kThreads - 1) * kRounds + kRounds - kRounds / 8);
}

// A word written whole by one thread and read by another under no lock: every read is
// one of the values written, never a mix of two.
TEST(ReadWriteOnce, AWordIsNeverTorn) {
  unsigned long word = 0;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (unsigned long i = 0; !stop.load(std::memory_order_relaxed); ++i) WRITE_ONCE(word, i % 2 ? ~0UL : 0UL);
  });
  int odd = 0;
  for (int i = 0; i < 100000; ++i) {
    const unsigned long seen = READ_ONCE(word);
    if (seen != 0 && seen != ~0UL) ++odd;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
