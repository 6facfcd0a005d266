// Which /metrics connections are cut: a fixed time for the headers however they trickle,
// room made for a new connection by cutting a waiting one (its own address's first, one
// that has waited a while unless past twice the bounds), never one being answered.
#include <gtest/gtest.h>

#include <vector>

#include "metrics_connections.h"

namespace {

using tavd::metrics::Clock;
using tavd::metrics::ConnectionBudget;
using tavd::metrics::PeerAddress;
using namespace std::chrono_literals;

constexpr tavd::metrics::ConnectionLimits kLimits{
    .total = 8, .per_address = 3, .headers = 5s, .answer = 30s, .grace = 1s};

PeerAddress address(unsigned char last) {
  PeerAddress a;
  a.bytes = {127, 0, 0, last};
  return a;
}

const Clock::time_point t0 = Clock::now();

TEST(MetricsConnections, HeadersHaveAFixedTimeAndAnswersALongerOne) {
  ConnectionBudget budget(kLimits);
  EXPECT_EQ(budget.admit(10, address(1), t0), -1);
  EXPECT_EQ(budget.admit(11, address(2), t0 + 1s), -1);
  EXPECT_EQ(budget.next_deadline(), t0 + 5s);
  EXPECT_TRUE(budget.take_expired(t0 + 5s - 1ms).empty());
  budget.headers_received(11, t0 + 4s);  // 11 is being answered until t0 + 34 s
  EXPECT_EQ(budget.take_expired(t0 + 5s), std::vector<int>{10});
  EXPECT_TRUE(budget.take_expired(t0 + 6s).empty()) << "each connection is given once";
  EXPECT_EQ(budget.next_deadline(), t0 + 34s);
  budget.answered(11, t0 + 10s);  // kept alive: its next headers within 5 s
  EXPECT_EQ(budget.next_deadline(), t0 + 15s);
  EXPECT_EQ(budget.take_expired(t0 + 15s), std::vector<int>{11});
  budget.closed(10);
  budget.closed(11);
  EXPECT_EQ(budget.next_deadline(), std::nullopt);
}

struct RoomCase {
  const char* what;
  std::vector<unsigned char> held;  // the address of each connection before, fd 0, 1, ...
  std::vector<int> answering;       // of them, those being answered
  unsigned char newcomer;           // its address; its fd is 100
  Clock::duration after;            // it comes this long after the others
  int cut;                          // the connection cut to make room, or -1
};

TEST(MetricsConnections, ANewConnectionCutsAWaitingOneRatherThanBeRefused) {
  const std::vector<unsigned char> six_of_1 = {1, 1, 1, 1, 1, 1};
  const std::vector<unsigned char> all_full = {1, 2, 2, 3, 3, 4, 4, 5};
  const RoomCase cases[] = {
      {"room left", {1, 1, 2}, {}, 1, 2s, -1},
      {"its address over its share: its own nearest deadline goes", {2, 1, 1, 1}, {}, 1, 2s, 1},
      {"an answer is never cut", {1, 1, 1}, {0}, 1, 2s, 1},
      {"its address's others answered: let in up to twice the share", {1, 1, 1}, {0, 1, 2}, 1, 2s, -1},
      {"past twice the share of answers: the newcomer goes", six_of_1, {0, 1, 2, 3, 4, 5}, 1, 2s, 100},
      {"a burst: young ones are let in up to twice the share", {1, 1, 1}, {}, 1, 100ms, -1},
      {"past twice the share: the nearest goes, however young", six_of_1, {}, 1, 100ms, 0},
      {"all full: the nearest deadline of any address goes", all_full, {}, 6, 2s, 0},
      {"all full: answers are skipped", all_full, {0, 1}, 6, 2s, 2},
      {"all full of young ones: let in", all_full, {}, 6, 100ms, -1},
  };
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionBudget budget(kLimits);
    for (size_t fd = 0; fd < c.held.size(); ++fd)
      ASSERT_EQ(budget.admit(static_cast<int>(fd), address(c.held[fd]), t0 + fd * 1ms), -1);
    for (const int fd : c.answering) budget.headers_received(fd, t0 + 10ms);
    EXPECT_EQ(budget.admit(100, address(c.newcomer), t0 + c.after), c.cut);
  }
}

// A connection told to go counts no more, and is not chosen twice, though it stays until
// the server has closed it.
TEST(MetricsConnections, ACutConnectionIsNotCountedNorCutAgain) {
  ConnectionBudget budget(kLimits);
  for (int fd = 0; fd < 3; ++fd) budget.admit(fd, address(1), t0);
  EXPECT_EQ(budget.admit(3, address(1), t0 + 1s), 0);
  EXPECT_EQ(budget.admit(4, address(1), t0 + 2s), 1);
  EXPECT_EQ(budget.admit(5, address(1), t0 + 3s), 2);
  EXPECT_EQ(budget.take_expired(t0 + 6s), std::vector<int>{3}) << "0 to 2 are already cut";
  for (int fd = 0; fd < 4; ++fd) budget.closed(fd);
  EXPECT_EQ(budget.admit(6, address(1), t0 + 7s), -1);
}

}  // namespace
