// Several receiving processors, a clearing and removing context and a report-like reader on
// one neighbour table. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/module_fixture.h"
#include "support/tav_frames.h"
#include "tav_status.h"

namespace tavtest {
namespace {

constexpr int kReceivers = 4;
constexpr int kFramesEach = 1500;
constexpr int kNeighbours = 24;

Bytes neighbour(int i) {
  const std::string id = "SW" + std::to_string(i % 8);
  const std::string port = "p" + std::to_string(10 + i % 3);  // one length: no prefix matches
  return advertisement(id, port, 180, tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0, 1}));
}

// Reads every field a report prints, as a report does: under the table lock.
size_t read_like_a_report() {
  spin_guard_irqsave guard(&tav_cache_table_lock);
  size_t bytes = 0;
  for (const tav_cache_type* head : tav_cache_table) {
    for (const tav_cache_type* e = head; e; e = e->next) {
      bytes += std::strlen(reinterpret_cast<const char*>(e->entry_name)) + e->port_id_len;
      if (e->version) bytes += std::strlen(reinterpret_cast<const char*>(e->version));
      if (e->addr) bytes += e->addr->num_addr;
      for (const tav_protocol_hello_info* h = e->ph_list; h; h = h->next) bytes += h->proto_hello.payload_len;
    }
  }
  return bytes;
}

TEST_F(ModuleTest, ReceiversClearsAndReadersShareTheTable) {
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}, {.name = "eth1", .ipv4 = "192.0.2.2"}});
  std::vector<Bytes> frames;
  for (int i = 0; i < kNeighbours; ++i) frames.push_back(neighbour(i));

  std::atomic<int> running{kReceivers};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kFramesEach; ++i)
        sim::receive((i + r) % 2 ? "eth1" : "eth0", frames[(i * 7 + r) % kNeighbours]);
      --running;
    });
  }
  threads.emplace_back([&] {
    net_device* eth1 = sim::find_interface("eth1");
    for (int i = 0; running > 0; ++i) {
      if (i % 3 == 0) tav_clear_table();
      tav_cache_remove_if(eth1);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    size_t seen = 0;
    while (running > 0) seen += read_like_a_report();
    EXPECT_GE(seen, 0u);
  });
  for (auto& t : threads) t.join();

  // One number per neighbour port, shared by its entries on both interfaces.
  std::map<std::pair<std::string, std::string>, std::set<ulong>> numbers;
  std::set<std::tuple<std::string, std::string, const net_device*>> keys;
  int count = 0;
  for (const tav_cache_type* head : tav_cache_table) {
    for (const tav_cache_type* e = head; e; e = e->next) {
      ++count;
      const std::string id(reinterpret_cast<const char*>(e->entry_name), e->entry_name_len);
      const std::string port(reinterpret_cast<const char*>(e->port_id), e->port_id_len);
      EXPECT_TRUE(keys.emplace(id, port, e->dev).second) << "two entries for " << id << " " << port;
      numbers[{id, port}].insert(e->device_number);
    }
  }
  EXPECT_EQ(count, tav_cache_entries);
  std::set<ulong> all;
  for (const auto& [key, set] : numbers) {
    EXPECT_EQ(set.size(), 1u) << key.first << " " << key.second;
    all.insert(set.begin(), set.end());
  }
  EXPECT_EQ(all.size(), numbers.size()) << "two neighbour ports share a device number";
}

// Known neighbours refreshed on several threads at once, each under its own lock, while
// the ager drops the entries whose hold time ran out (time moves on in steps longer than
// it), the table is cleared, and views and reports read the hold times: every view is
// whole, and a last round of repeats once the ager and the clears have stopped leaves
// every neighbour listed with the hold time its last frame gave it.
TEST_F(ModuleTest, RefreshesMeetTheAgerClearsAndViews) {
  constexpr int kIds = 6;
  constexpr uchar kTtl = 1;
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}});
  std::vector<Bytes> frames;
  for (int i = 0; i < kIds; ++i) frames.push_back(advertisement("R" + std::to_string(i), "p1", kTtl));

  std::atomic<bool> aging{true};
  std::atomic<int> receiving{kReceivers};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; aging; ++i) sim::receive("eth0", frames[(i + r) % kIds]);
      for (const Bytes& f : frames) sim::receive("eth0", f);
      --receiving;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      sim::advance_ms(1500);
      tav_cache_ager(0);
      if (i % 7 == 0) tav_clear_table();
      std::this_thread::yield();
    }
    aging = false;
  });
  threads.emplace_back([&] {
    std::vector<tav_status_neighbour> views(kIds);
    while (receiving > 0) {
      const int n = std::min(tav_status_neighbours(views.data(), kIds), kIds);
      for (int i = 0; i < n; ++i) {
        EXPECT_GE(views[i].seconds_left, 0);
        EXPECT_LE(views[i].seconds_left, kTtl);
        EXPECT_EQ(views[i].device_id[0], 'R');
      }
      EXPECT_EQ(sim::read_file("/proc/net/tav/cache_dump").status >= 0, true);
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(tav_cache_entries, kIds);
  tav_table_guard guard;
  for (const tav_cache_type* head : tav_cache_table)
    for (const tav_cache_type* e = head; e; e = e->next)
      EXPECT_EQ(e->expiration_time, sim::now() + kTtl * HZ) << std::string(reinterpret_cast<const char*>(e->entry_name));
}

// New neighbours learnt on several threads at once while the carrier of their port comes
// and goes, the ager removes those whose short hold ran out and the fast starts they ask
// for run: the table, its index and its expiry queue stay whole, and once the carrier is
// lost for good no frame taken afterwards learns a neighbour there.
TEST_F(ModuleTest, NewNeighboursMeetLinkLossesTheAgerAndFastStarts) {
  tav_fast_count = TAV_DEFAULT_FAST_COUNT;
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}});
  std::atomic<bool> toggling{true};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; toggling; ++i)
        sim::receive("eth0", advertisement("N" + std::to_string(r) + "-" + std::to_string(i % 64), "p1",
                                           static_cast<uchar>(i % 3)));
    });
  }
  threads.emplace_back([&] {
    while (toggling) {
      sim::advance_ms(700);
      tav_cache_ager(0);
      tav_fast_for_new(0);
      tav_fast_send(0);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    sim::set_carrier("eth0", i % 2 == 0);
    std::this_thread::yield();
  }
  toggling = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(tav_cache_entries, 0) << "learnt after the carrier was lost";
  sim::receive("eth0", advertisement("late", "p1"));
  EXPECT_EQ(tav_cache_entries, 0);
  sim::set_carrier("eth0", true);
  for (int i = 0; i < 8; ++i) sim::receive("eth0", advertisement("B" + std::to_string(i), "p1", 2));
  EXPECT_EQ(tav_cache_entries, 8);
  sim::advance_ms(2001);
  EXPECT_EQ(tav_cache_entries, 0) << "every entry queued and aged at its time";
  tav_fast_count = 0;
}

// Made-up neighbours flooding a full table are refused on several threads at once while
// clears make room and known neighbours come back: the bound always holds, and every
// frame is either taken or counted as refused.
TEST_F(ModuleTest, RefusalsAtAFullTableMeetClearsAndNewcomers) {
  tav_max_neighbours = TAV_MIN_MAX_NEIGHBOURS;
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}});
  for (int i = 0; i < TAV_MIN_MAX_NEIGHBOURS; ++i) sim::receive("eth0", advertisement("K" + std::to_string(i), "p1"));
  ASSERT_EQ(tav_cache_entries, TAV_MIN_MAX_NEIGHBOURS);

  // At most kClears clears, each making room for a full table's worth: most of the
  // made-up neighbours must be refused, however the threads are scheduled.
  constexpr int kMadeUpEach = 1000;
  constexpr int kClears = 20;
  std::atomic<int> receiving{kReceivers};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kMadeUpEach; ++i) {
        sim::receive("eth0", advertisement("M" + std::to_string(r) + "-" + std::to_string(i), "p1"));
        sim::receive("eth0", advertisement("K" + std::to_string(i % TAV_MIN_MAX_NEIGHBOURS), "p1"));
      }
      --receiving;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kClears && receiving > 0; ++i) {
      tav_clear_table();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto& t : threads) t.join();

  tav_table_guard guard;
  int walked = 0;
  for (const tav_cache_type* head : tav_cache_table)
    for (const tav_cache_type* e = head; e; e = e->next) ++walked;
  EXPECT_EQ(walked, tav_cache_entries);
  EXPECT_LE(tav_cache_entries, TAV_MIN_MAX_NEIGHBOURS);
  EXPECT_GE(tav_cache_refused.load(), static_cast<ulong>(kReceivers * kMadeUpEach - (kClears + 1) * TAV_MIN_MAX_NEIGHBOURS));
  tav_max_neighbours = TAV_DEFAULT_MAX_NEIGHBOURS;
}

// More receiving threads than processors, so that some share one (its refresh lock and
// its counter slots), taking repeats of known neighbours: every frame is counted once, in
// the traffic counters and in its interface's figures, and a reader summing the slots
// meanwhile never sees a count go back.
TEST_F(ModuleTest, ThreadsSharingAProcessorCountEveryFrame) {
  constexpr int kThreads = NR_CPUS + 4;
  constexpr int kEach = 400;
  constexpr int kIds = 3;
  run_on({{.name = "eth0", .ipv4 = "192.0.2.1"}});
  std::vector<Bytes> frames;
  for (int i = 0; i < kIds; ++i) frames.push_back(advertisement("R" + std::to_string(i), "p1"));
  for (const Bytes& f : frames) sim::receive("eth0", f);

  std::atomic<int> receiving{kThreads};
  std::vector<std::thread> threads;
  for (int r = 0; r < kThreads; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kEach; ++i) sim::receive("eth0", frames[(i + r) % kIds]);
      --receiving;
    });
  }
  threads.emplace_back([&] {
    ulong last = 0;
    while (receiving > 0) {
      const ulong now = tavtraffic[TRAFFIC_INPUT].load();
      EXPECT_GE(now, last);
      last = now;
    }
  });
  for (auto& t : threads) t.join();

  const ulong taken = kIds + kThreads * kEach;
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT].load(), taken);
  EXPECT_EQ(tavtraffic[TRAFFIC_V1_INPUT].load(), taken);
  tav_status_interface eth0{};
  ASSERT_EQ(tav_status_interfaces(&eth0, 1), 1);
  EXPECT_EQ(eth0.frames_in, taken);
  EXPECT_EQ(eth0.frames_refused, 0u);
}

}  // namespace
}  // namespace tavtest
