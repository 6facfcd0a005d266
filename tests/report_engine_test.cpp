// The cache report engine: one snapshot per read, bucket order, the room rules, and the
// errors it gives without leaking or changing the table.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "report_entries.h"
#include "report_texts.h"

namespace reporttest {
namespace {

// large: protocol hellos fill the entry's whole room.
enum class Kind { shown, expired, nameless, large };

struct Placed {
  std::string name;
  int bucket;
  Kind kind = Kind::shown;
};

struct Read {
  long status;
  std::string text;
};

// One read into a buffer of exactly `len` bytes, so that a write past it is caught.
Read read_report(decltype(&tav_dump_cache) handler, size_t len, loff_t offset = 0) {
  std::vector<char> buf(len);
  const loff_t position = offset;
  const ssize_t status = handler(nullptr, buf.data(), len, &offset);
  EXPECT_EQ(offset, position) << "the read position is never moved";
  Read r{static_cast<long>(status), {}};
  if (status > 0) r.text.assign(buf.data(), static_cast<size_t>(status));
  return r;
}

std::vector<std::string> listed_ids(const std::string& text, const std::string& label) {
  std::vector<std::string> ids;
  const std::regex line("\n" + label + "([^\n]*)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

std::vector<Placed> numbered(int count, Kind kind = Kind::shown) {
  std::vector<Placed> placed;
  for (int i = 0; i < count; i++) {
    placed.push_back({"N" + std::to_string(1000 + i), i % TAV_CACHE_BUCKETS, kind});
  }
  return placed;
}
std::vector<std::string> names_of(const std::vector<Placed>& placed, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; i++) names.push_back(placed[i].name);
  return names;
}

class EngineTest : public HandFilledTable {
 protected:
  void SetUp() override {
    HandFilledTable::SetUp();
    tavcommon->tav_event_debug = 1;
  }
  void place(const std::vector<Placed>& placed) {
    for (const auto& p : placed) {
      tav_cache_type* entry = new_entry(p.name, eth0);
      if (p.kind == Kind::expired) entry->expiration_time = sim::now() - 1;
      if (p.kind == Kind::large) {
        for (int h = 0; h < 30; h++) add_hello(entry, {1, 2, 3}, 9, Bytes(27, 0xee));
      }
      if (p.kind == Kind::nameless) {
        kfree(entry->entry_name);
        entry->entry_name = nullptr;
      }
      link_entry(entry, p.bucket);
    }
  }
};

struct EngineCase {
  const char* name;
  std::vector<Placed> table;
  size_t len;
  loff_t offset;
  long error;  // 0: a report is expected
  std::vector<std::string> listed;
  std::vector<std::string> log;
};

const size_t kEntryRoom = TAV_DUMP_ENTRY_ROOM;
const std::vector<Placed> kMixedBuckets = {{"A", 7}, {"B", 7}, {"C", 200}, {"D", 5}, {"E", 0}};
const std::vector<Placed> kWithUnreported = {
    {"A", 1}, {"X", 2, Kind::expired}, {"Y", 3, Kind::nameless}, {"C", 4}, {"D", 9}};
const std::vector<Placed> kLarge = {
    {"A", 7, Kind::large}, {"B", 7, Kind::large}, {"C", 200, Kind::large}, {"D", 5, Kind::large}};
const std::vector<Placed> kLargeWithUnreported = {
    {"A", 1, Kind::large}, {"X", 2, Kind::expired}, {"Y", 3, Kind::nameless}, {"C", 4, Kind::large},
    {"D", 9, Kind::large}};
const std::vector<Placed> kAllUnreported = {{"X", 2, Kind::expired}, {"Y", 3, Kind::nameless}};
const std::vector<Placed> k256 = numbered(256);
const std::vector<Placed> k256Large = numbered(256, Kind::large);
const std::vector<Placed> k257 = numbered(257);

// The text of one plain entry: its length decides what fits a short reader buffer.
const size_t kPlainLen = std::string("\n-------------------------\nDevice ID: A\nEntry address(es): "
                                     "\nPlatform: PLAT-A1,  Capabilities: \nInterface: eth0,  Port ID "
                                     "(outgoing port): Ethernet0/3\nHoldtime : 153 sec\n\nadvertisement "
                                     "version: 2\n")
                             .size();

const EngineCase kEngineCases[] = {
    {"empty table", {}, 65536, 0, 0, {}, {}},
    {"position 1", kMixedBuckets, 65536, 1, -EINVAL, {},
     {"<7>TAV-EV: TAV invalid argument offset = 1\n"}},
    {"bucket then chain order", kMixedBuckets, 65536, 0, 0, {"E", "D", "B", "A", "C"}, {}},
    {"expired and nameless left out", kWithUnreported, 65536, 0, 0, {"A", "C", "D"}, {}},
    {"nothing reported", kAllUnreported, 65536, 0, 0, {}, {}},
    {"two entries' room holds more small ones", kMixedBuckets, 2 * kEntryRoom, 0, 0,
     {"E", "D", "B", "A", "C"}, {}},
    {"two entries' room, full entries", kLarge, 2 * kEntryRoom, 0, 0, {"D", "B"}, {}},
    {"two entries' room, unreported ones take none", kLargeWithUnreported, 2 * kEntryRoom, 0, 0,
     {"A", "C"}, {}},
    {"too short for a second full entry", kLarge, 2 * kEntryRoom - 2, 0, 0, {"D"}, {}},
    {"short buffer, text fits", {{"A", 3}}, kPlainLen, 0, 0, {"A"}, {}},
    {"short buffer, text longer", {{"A", 3}}, kPlainLen - 1, 0, -EINVAL, {},
     {"<7>TAV-EV: TAV internal error buf_pos " + std::to_string(kPlainLen) + " len " +
      std::to_string(kPlainLen - 1) + "\n"}},
    {"short buffer, nothing reported", kAllUnreported, 100, 0, 0, {}, {}},
    {"256 entries", k256, 256 * kEntryRoom, 0, 0, names_of(k256, 256), {}},
    {"256 full entries, room for 200", k256Large, 200 * kEntryRoom, 0, 0, names_of(k256Large, 200), {}},
    {"257 entries", k257, 257 * kEntryRoom, 0, -ENOMEM, {},
     {"<7>TAV-EV: TAV cache has 257 entries\n"}},
};

TEST_F(EngineTest, Cases) {
  const long baseline = sim::allocations_outstanding();
  for (const auto& c : kEngineCases) {
    SCOPED_TRACE(c.name);
    place(c.table);
    sim::take_log();
    const Read r = read_report(tav_dump_cache, c.len, c.offset);
    if (c.error) {
      EXPECT_EQ(r.status, c.error);
    } else {
      EXPECT_EQ(r.status, static_cast<long>(r.text.size()));
      EXPECT_EQ(listed_ids(r.text, "Device ID: "), c.listed);
    }
    EXPECT_EQ(sim::take_log(), c.log);
    empty_table();
    EXPECT_EQ(sim::allocations_outstanding(), baseline);
  }
}

// A chain longer than the count is reported at each entry past the count; the walk goes on
// with the next bucket, where an entry still formatted if the report buffer has room.
TEST_F(EngineTest, ChainLongerThanCountIsReported) {
  place({{"X", 4, Kind::expired}, {"Y", 4, Kind::expired}, {"A", 9}, {"B", 9}});
  spin_lock(&tav_cache_table_lock);
  tav_cache_entries = 1;
  spin_unlock(&tav_cache_table_lock);
  sim::take_log();
  const Read r = read_report(tav_dump_cache, 65536);
  EXPECT_EQ(sim::take_log(), (std::vector<std::string>{"<7>TAV-EV: count=2 entries=1\n",
                                                       "<7>TAV-EV: count=3 entries=1\n"}));
  EXPECT_EQ(listed_ids(r.text, "Device ID: "), std::vector<std::string>{"B"});
}

// The size a reader gives is compared as the unsigned size it is, however large.
TEST_F(EngineTest, LargestReaderSizeGetsTheWholeReport) {
  place(kMixedBuckets);
  std::vector<char> buf(5 * kEntryRoom);
  loff_t pos = 0;
  const ssize_t n = tav_dump_cache(nullptr, buf.data(), SIZE_MAX, &pos);
  ASSERT_GT(n, 0);
  EXPECT_EQ(listed_ids(std::string(buf.data(), static_cast<size_t>(n)), "Device ID: ").size(), 5u);
}

TEST_F(EngineTest, EveryReadAtZeroIsAFreshCompleteReport) {
  place(kMixedBuckets);
  const Read first = read_report(tav_dump_cache, 65536);
  const Read second = read_report(tav_dump_cache, 65536);
  EXPECT_GT(first.status, 0);
  EXPECT_EQ(first.text, second.text);
  link_entry(new_entry("F", eth0), 255);
  EXPECT_EQ(listed_ids(read_report(tav_dump_cache, 65536).text, "Device ID: "),
            (std::vector<std::string>{"E", "D", "B", "A", "C", "F"}));
}

TEST_F(EngineTest, BothFilesListTheSameNeighboursInTheSameOrder) {
  place(kWithUnreported);
  place(kMixedBuckets);
  const Read detail = read_report(tav_dump_cache, 65536);
  const Read mib = read_report(tav_dump_cache_mib, 65536);
  EXPECT_EQ(listed_ids(detail.text, "Device ID: "), listed_ids(mib.text, "tavCacheDeviceId: "));
  EXPECT_EQ(listed_ids(mib.text, "tavCacheDeviceId: ").size(), 8u);
}

struct FaultCase {
  const char* name;
  void (*arm)();
  long error;
  std::string log;
};
const FaultCase kFaults[] = {
    {"report buffer not obtained", [] { sim::fail_alloc_after(0); }, -ENOMEM,
     "<7>TAV-EV: TAV can't get memory\n"},
    {"copy to the reader fails", [] { sim::fail_copy_after(0); }, -EFAULT,
     "<7>TAV-EV: TAV: Failed to copy to user\n"},
};

TEST_F(EngineTest, FailuresLeakNothingAndLeaveTheTable) {
  place(kMixedBuckets);
  const Read good = read_report(tav_dump_cache, 65536);
  const long outstanding = sim::allocations_outstanding();
  for (const auto& f : kFaults) {
    for (auto handler : {tav_dump_cache, tav_dump_cache_mib}) {
      SCOPED_TRACE(f.name);
      sim::take_log();
      f.arm();
      EXPECT_EQ(read_report(handler, 65536).status, f.error);
      sim::clear_faults();
      EXPECT_EQ(sim::take_log(), std::vector<std::string>{f.log});
      EXPECT_EQ(sim::allocations_outstanding(), outstanding);
      EXPECT_EQ(read_report(tav_dump_cache, 65536).text, good.text) << "the lock was released";
    }
  }
}

TEST_F(EngineTest, LargestEntriesFillTheirRoomsExactly) {
  for (int i = 0; i < 3; i++) {
    tav_cache_type* entry = new_entry(std::string(1500, static_cast<char>('a' + i)), eth0);
    set_version(entry, std::string(1400, 'v'));
    for (int h = 0; h < 40; h++) add_hello(entry, {1, 2, 3}, 9, Bytes(27, 0xee));
    link_entry(entry, i);
  }
  for (auto handler : {tav_dump_cache, tav_dump_cache_mib}) {
    const Read r = read_report(handler, 3 * kEntryRoom);
    EXPECT_EQ(r.status, static_cast<long>(3 * (kEntryRoom - 1)));
    EXPECT_EQ(count_of(r.text, kSeparator), 3u);
  }
}

// Whether another thread, as a receive thread would, finds the table's lock free now. (The
// table guard takes it first, before the refresh locks.)
bool table_lock_free() {
  return std::async(std::launch::async, [] {
           if (!tav_cache_table_lock.impl.try_lock()) return false;
           tav_cache_table_lock.impl.unlock();
           return true;
         }).get();
}

// A reader holds nobody off while it formats: whenever a formatter runs (its trace line is
// written), the table's lock is free, in both files.
TEST_F(EngineTest, FormatsWithTheTableLockFree) {
  place(kMixedBuckets);
  int formatted = 0, held = 0;
  sim::watch_log([&](const std::string& line) {
    if (!line.starts_with("tav_dump_one_neighbor")) return;
    formatted++;
    held += !table_lock_free();
  });
  tav_dev_debug = 1;
  read_report(tav_dump_cache, 65536);
  read_report(tav_dump_cache_mib, 65536);
  tav_dev_debug = 0;
  sim::watch_log({});
  EXPECT_EQ(formatted, 10);
  EXPECT_EQ(held, 0);
}

// The block for the copies is allocated without the lock, between counting the table and
// copying it; a table that grew meanwhile is counted and copied again, the last try
// allocating with the table held. Whatever fails, nothing leaks and the lock is let go.
struct GrowCase {
  const char* name;
  int grows;        // entries added at the allocations made without the lock
  long fail_after;  // allocations that succeed before the rest fail; -1: none fails
  long error;
  size_t listed;
  int allocated_locked;
};
const GrowCase kGrowCases[] = {
    {"grown once: copied at the second try", 1, -1, 0, 6, 0},
    {"grown twice: the last try allocates with the table held", 2, -1, 0, 7, 1},
    {"grown, then no memory", 1, 1, -ENOMEM, 0, 0},
    {"grown twice, then no memory with the table held", 2, 2, -ENOMEM, 0, 1},
};

TEST_F(EngineTest, TableGrownBeforeTheCopyIsCopiedAgain) {
  const long baseline = sim::allocations_outstanding();
  for (const auto& c : kGrowCases) {
    SCOPED_TRACE(c.name);
    place(kMixedBuckets);
    std::vector<tav_cache_type*> more = {new_entry("F", eth0), new_entry("G", eth1)};
    int grown = 0, allocated_locked = 0;
    sim::watch_alloc([&](size_t) {
      if (!table_lock_free()) {
        allocated_locked++;
      } else if (grown < c.grows) {
        link_entry(more[static_cast<size_t>(grown)], 100 + grown);
        grown++;
      }
    });
    if (c.fail_after >= 0) sim::fail_alloc_after(c.fail_after);
    sim::take_log();
    const Read r = read_report(tav_dump_cache, 65536);
    sim::clear_faults();
    sim::watch_alloc({});
    EXPECT_EQ(r.status, c.error ? c.error : static_cast<long>(r.text.size()));
    EXPECT_EQ(listed_ids(r.text, "Device ID: ").size(), c.listed);
    EXPECT_EQ(allocated_locked, c.allocated_locked);
    EXPECT_EQ(sim::take_log(), c.error ? std::vector<std::string>{"<7>TAV-EV: TAV can't get memory\n"}
                                       : std::vector<std::string>{});
    EXPECT_EQ(listed_ids(read_report(tav_dump_cache, 65536).text, "Device ID: ").size(), 5u + grown)
        << "the lock was let go";
    for (size_t i = static_cast<size_t>(grown); i < more.size(); i++) free_entry(more[i]);
    empty_table();
    EXPECT_EQ(sim::allocations_outstanding(), baseline);
  }
}

// The pieces may grow too: a version replaced by a longer one between the count and the
// copy no longer fits the block, and is copied again, whole.
TEST_F(EngineTest, PiecesGrownBeforeTheCopyAreCopiedAgain) {
  tav_cache_type* entry = new_entry("A", eth0);
  link_entry(entry, 7);
  uchar* longer = heap_text(std::string(1000, 'v'));
  bool swapped = false;
  sim::watch_alloc([&](size_t) {
    if (swapped || !table_lock_free()) return;
    swapped = true;
    spin_guard_irqsave guard(&tav_cache_table_lock);
    kfree(std::exchange(entry->version, longer));
  });
  const Read r = read_report(tav_dump_cache, 65536);
  sim::watch_alloc({});
  EXPECT_TRUE(swapped);
  EXPECT_EQ(r.text, format(tav_dump_one_neighbor, entry));
  EXPECT_NE(r.text.find(std::string(255, 'v')), std::string::npos);
}

TEST_F(EngineTest, TraceLineOfBothHandlers) {
  tav_dev_debug = 1;
  sim::take_log();
  read_report(tav_dump_cache, 10);
  read_report(tav_dump_cache_mib, 10);
  tav_dev_debug = 0;
  EXPECT_EQ(sim::take_log(), (std::vector<std::string>{"tav_dump_cache(): Begin\n",
                                                       "tav_dump_cache(): Begin\n"}));
}

}  // namespace
}  // namespace reporttest
