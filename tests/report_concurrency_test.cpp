// Reports read from several threads at once while counters move and the table changes.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "report_entries.h"
#include "report_texts.h"

namespace reporttest {
namespace {

class ConcurrentReports : public HandFilledTable {
 protected:
  void SetUp() override {
    HandFilledTable::SetUp();
    tav_clear_counters();
    tav_reset_traffic_report();
  }
};

const std::regex kTrafficText(
    "\nTAV counters :"
    "\n\tTotal packets Output: [0-9]+, Input: [0-9]+"
    "\n\tHdr syntax: [0-9]+, Chksum error: [0-9]+, Encaps failed: [0-9]+"
    "\n\tNo memory: [0-9]+, Invalid packet: [0-9]+, Fragmented: [0-9]+"
    "\n\tTAV version 1 advertisements Output: [0-9]+, Input: [0-9]+"
    "\n\tTAV version 2 advertisements Output: [0-9]+, Input: [0-9]+\n");

// Readers that take the whole text in one read each get either a complete text, never one
// that another reader was building or handing out at the same time, or the end of file.
TEST_F(ConcurrentReports, TrafficReadersNeverShareTheBuffer) {
  constexpr int kReaders = 4, kCounters = 4, kReads = 2000, kIncrements = 50000;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCounters; t++) {
    threads.emplace_back([] {
      for (int i = 0; i < kIncrements; i++) {
        tav_count(TRAFFIC_INPUT);
        tav_count(TRAFFIC_V1_INPUT);
      }
    });
  }
  for (int t = 0; t < kReaders; t++) {
    threads.emplace_back([&torn] {
      char buf[4096];
      for (int i = 0; i < kReads; i++) {
        loff_t pos = 0;
        const ssize_t n = tav_dump_traffic(nullptr, buf, sizeof buf, &pos);
        if (n == 0) continue;
        if (n < 0 || !std::regex_match(std::string(buf, static_cast<size_t>(n)), kTrafficText)) torn++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT].load(), ulong{kCounters} * kIncrements) << "no count lost";
  EXPECT_EQ(tavtraffic[TRAFFIC_V1_INPUT].load(), ulong{kCounters} * kIncrements);
}

// Readers with small buffers interleave their pieces of the shared text; no piece is larger
// than asked for and no copy leaves the text.
TEST_F(ConcurrentReports, TrafficReadersInSmallPieces) {
  constexpr int kReaders = 6, kPasses = 300;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; t++) {
    threads.emplace_back([&bad] {
      char buf[37];
      for (int pass = 0; pass < kPasses; pass++) {
        loff_t pos = 0;
        for (ssize_t n = 1; n > 0;) {
          n = tav_dump_traffic(nullptr, buf, sizeof buf, &pos);
          if (n < 0 || n > static_cast<ssize_t>(sizeof buf) || pos > 512) bad++;
          tav_count(TRAFFIC_OUTPUT);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Cache readers of both files run against a thread that adds and clears entries under the
// table lock; every report is made of whole blocks.
TEST_F(ConcurrentReports, CacheReadersWhileTheTableChanges) {
  constexpr int kReaders = 4, kReads = 300, kRounds = 300;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread writer([this, &done] {
    for (int round = 0; round < kRounds; round++) {
      for (int i = 0; i < 8; i++) {
        tav_cache_type* entry = new_full_entry(i % 2 ? eth0 : eth1);
        link_entry(entry, (round + i * 31) % TAV_CACHE_BUCKETS);
      }
      empty_table();
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; t++) {
    readers.emplace_back([&bad, &done, t] {
      std::vector<char> buf(16 * TAV_DUMP_ENTRY_ROOM);
      auto handler = t % 2 ? tav_dump_cache : tav_dump_cache_mib;
      const std::string block_end = t % 2 ? "\nDuplex: full\n" : "\ntavCacheDuplex: 3\n";
      for (int i = 0; i < kReads && !done; i++) {
        loff_t pos = 0;
        const ssize_t n = handler(nullptr, buf.data(), buf.size(), &pos);
        if (n < 0) {
          bad++;
          continue;
        }
        const std::string text(buf.data(), static_cast<size_t>(n));
        const bool whole_blocks = count_of(text, kSeparator) == count_of(text, block_end) &&
                                  (n == 0 || text.ends_with(block_end));
        if (!whole_blocks) bad++;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace reporttest
