// The traffic counter report: its text, its hand-out in pieces shared by all readers, and
// the failed copy that can be retried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim.h"
#include "report_texts.h"
#include "tav.h"

namespace reporttest {
namespace {

struct Read {
  long status;
  std::string text;
};

// One read into a buffer of exactly `len` bytes, advancing the reader's own position.
Read read_traffic(size_t len, loff_t* pos) {
  std::vector<char> buf(len);
  const ssize_t status = tav_dump_traffic(nullptr, buf.data(), len, pos);
  Read r{static_cast<long>(status), {}};
  if (status > 0) r.text.assign(buf.data(), static_cast<size_t>(status));
  return r;
}

class TrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    tav_dev_debug = 0;
    ASSERT_EQ(init_module(), 0);
  }
  void TearDown() override {
    cleanup_module();
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }
};

TEST_F(TrafficTest, AfterStartEveryCounterIsZero) {
  tav_count(TRAFFIC_INPUT);
  cleanup_module();
  ASSERT_EQ(init_module(), 0);
  loff_t pos = 0;
  EXPECT_EQ(read_traffic(4096, &pos).text, kTrafficZero);
}

TEST_F(TrafficTest, WholeTextThenEndThenAFreshText) {
  loff_t pos = 0;
  EXPECT_EQ(read_traffic(4096, &pos).text, kTrafficZero);
  EXPECT_EQ(pos, 249);
  EXPECT_EQ(read_traffic(4096, &pos).status, 0);
  tav_count(TRAFFIC_INPUT);
  pos = 0;
  const std::string fresh = read_traffic(4096, &pos).text;
  EXPECT_NE(fresh.find("\n\tTotal packets Output: 0, Input: 1\n"), std::string::npos) << fresh;
}

TEST_F(TrafficTest, ReadInPiecesOfAHundred) {
  loff_t pos = 0;
  std::vector<long> sizes;
  std::string text;
  for (int i = 0; i < 4; i++) {
    const Read r = read_traffic(100, &pos);
    sizes.push_back(r.status);
    text += r.text;
  }
  EXPECT_EQ(sizes, (std::vector<long>{100, 100, 49, 0}));
  EXPECT_EQ(text, kTrafficZero);
}

// The state belongs to the report, not to an open file: a newly opened file continues the
// text that another reader left, from its own position, and builds no new one.
TEST_F(TrafficTest, UnfinishedTextIsContinuedByTheNextReader) {
  loff_t first = 0;
  ASSERT_EQ(read_traffic(100, &first).status, 100);
  tav_count(TRAFFIC_OUTPUT);
  loff_t second = 0;
  EXPECT_EQ(read_traffic(4096, &second).text, kTrafficZero.substr(0, 149));
  EXPECT_EQ(read_traffic(4096, &second).status, 0);
  loff_t third = 0;
  EXPECT_NE(read_traffic(4096, &third).text.find("Output: 1, Input: 0"), std::string::npos);
}

TEST_F(TrafficTest, FailedCopyCanBeRetried) {
  loff_t pos = 0;
  ASSERT_EQ(read_traffic(100, &pos).status, 100);
  sim::fail_copy_after(0);
  tav_count(TRAFFIC_INPUT);
  EXPECT_EQ(read_traffic(100, &pos).status, -EFAULT);
  sim::clear_faults();
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(read_traffic(100, &pos).text, kTrafficZero.substr(100, 100));
  EXPECT_EQ(read_traffic(100, &pos).text, kTrafficZero.substr(200));
}

TEST_F(TrafficTest, FailedFirstCopyKeepsTheBuiltText) {
  sim::fail_copy_after(0);
  loff_t pos = 0;
  EXPECT_EQ(read_traffic(4096, &pos).status, -EFAULT);
  sim::clear_faults();
  tav_count(TRAFFIC_INPUT);
  EXPECT_EQ(read_traffic(4096, &pos).text, kTrafficZero);
}

// A position no earlier read led to never takes the copy outside the text.
TEST_F(TrafficTest, PositionOutsideTheTextEndsIt) {
  for (loff_t odd : {loff_t{249}, loff_t{4000}, loff_t{-5}}) {
    SCOPED_TRACE(odd);
    loff_t pos = odd;
    std::vector<char> buf(600, 'z');
    EXPECT_EQ(tav_dump_traffic(nullptr, buf.data(), buf.size(), &pos), 0);
    EXPECT_EQ(pos, odd);
    EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(600, 'z'));
    pos = 0;
    EXPECT_EQ(read_traffic(4096, &pos).text, kTrafficZero) << "the next read builds afresh";
    read_traffic(4096, &pos);
  }
}

TEST_F(TrafficTest, PositionInsideTheTextStaysWithinIt) {
  loff_t pos = 0;
  ASSERT_EQ(read_traffic(10, &pos).status, 10);
  pos = 240;
  EXPECT_EQ(read_traffic(4096, &pos).text, kTrafficZero.substr(240));
}

TEST_F(TrafficTest, EachCounterHasItsPlace) {
  for (int i = 0; i < TRAFFIC_MAX; i++) tavtraffic[i].store(100 + i);
  loff_t pos = 0;
  EXPECT_EQ(read_traffic(4096, &pos).text,
            "\nTAV counters :"
            "\n\tTotal packets Output: 101, Input: 100"
            "\n\tHdr syntax: 102, Chksum error: 103, Encaps failed: 104"
            "\n\tNo memory: 106, Invalid packet: 105, Fragmented: 107"
            "\n\tTAV version 1 advertisements Output: 109, Input: 108"
            "\n\tTAV version 2 advertisements Output: 111, Input: 110"
            "\n");
}

TEST_F(TrafficTest, LargestCountersFitTheBuffer) {
  for (auto& counter : tavtraffic) counter.store(~0UL);
  loff_t pos = 0;
  const std::string text = read_traffic(4096, &pos).text;
  EXPECT_EQ(text.size(), 477u);
  const std::string last = "\n\tTAV version 2 advertisements Output: 18446744073709551615, Input: "
                           "18446744073709551615\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  tav_count(TRAFFIC_INPUT);
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT].load(), 0u) << "wraps around";
}

TEST_F(TrafficTest, ClearSetsAllToZero) {
  for (auto& counter : tavtraffic) counter.store(7);
  tav_clear_counters();
  loff_t pos = 0;
  EXPECT_EQ(read_traffic(4096, &pos).text, kTrafficZero);
}

TEST_F(TrafficTest, ReadThroughTheProcFile) {
  const sim::ReadResult first = sim::read_file("/proc/net/tav/traffic", 0, 100);
  EXPECT_EQ(first.data, kTrafficZero.substr(0, 100));
  EXPECT_EQ(sim::read_file("/proc/net/tav/traffic", 100, 4096).data, kTrafficZero.substr(100));
  EXPECT_EQ(sim::read_file("/proc/net/tav/traffic", 249, 4096).status, 0);
}

}  // namespace
}  // namespace reporttest
