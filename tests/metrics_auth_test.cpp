// Basic authentication of /metrics under wrong passwords: credentials once verified match
// again without bcrypt; the bcrypt work of failed attempts is bounded per address (an IPv6
// /64 as one) and in all, as shares of the time with a burst, and an address past its share
// is held without bcrypt while the others, and verified scrapers, go on.
#include <gtest/gtest.h>

#include <string>

#include "metrics_auth.h"

namespace {

using tavd::metrics::AuthLimits;
using tavd::metrics::BasicAuth;
using tavd::metrics::Clock;
using tavd::metrics::PeerAddress;
using tavd::metrics::WebConfig;
using Verdict = BasicAuth::Verdict;
using namespace std::chrono_literals;

PeerAddress v4(unsigned char last) {
  PeerAddress a;
  a.bytes = {192, 0, 2, last};
  return a;
}
PeerAddress v6(unsigned char in_64, unsigned char host) {
  PeerAddress a;
  a.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, in_64, 0, 0, 0, 0, 0, 0, 0, host};
  return a;
}

// A verifier that takes 200 ms of a clock the test moves, counting its runs.
class MetricsAuth : public ::testing::Test {
 protected:
  BasicAuth make(const AuthLimits& limits = {}) {
    WebConfig config;
    config.users = {{"prometheus", "$2y$12$unused"}};
    return BasicAuth(
        config, limits,
        [this](std::string_view user, std::string_view password) {
          ++bcrypt_runs_;
          now_ += 200ms;
          return user == "prometheus" && password == "right";
        },
        [this] { return now_; });
  }
  // Tries wrong passwords (from the address FROM gives for each try) until one is held;
  // the verdicts before it were refusals. The number of refusals.
  template <typename From>
  int wrong_until_held(BasicAuth& auth, From from) {
    for (int n = 0; n < 1000; n++) {
      const Verdict v = auth.check("prometheus", "wrong" + std::to_string(n), from(n)).verdict;
      if (v == Verdict::held) return n;
      EXPECT_EQ(v, Verdict::refused);
    }
    return -1;
  }
  int wrong_until_held(BasicAuth& auth, const PeerAddress& from) {
    return wrong_until_held(auth, [&](int) { return from; });
  }

  Clock::time_point now_ = Clock::now();
  int bcrypt_runs_ = 0;
};

TEST_F(MetricsAuth, VerifiedCredentialsMatchAgainWithoutBcrypt) {
  BasicAuth auth = make();
  EXPECT_EQ(auth.check("prometheus", "right", v4(1)).verdict, Verdict::allowed);
  EXPECT_EQ(bcrypt_runs_, 1);
  for (int i = 0; i < 50; i++) EXPECT_EQ(auth.check("prometheus", "right", v4(1 + i % 3)).verdict, Verdict::allowed);
  EXPECT_EQ(bcrypt_runs_, 1);
  // Another password, or the same one given as another user's, is verified anew.
  EXPECT_EQ(auth.check("prometheus", "right2", v4(1)).verdict, Verdict::refused);
  EXPECT_EQ(auth.check("other", "right", v4(1)).verdict, Verdict::refused);
  EXPECT_EQ(bcrypt_runs_, 3);
}

// The failures an address may pay for: its 1 s burst and 10 % of the time they took; six
// of 200 ms leave it 0.1 s short, which 10 % of the time makes up in 1 s.
TEST_F(MetricsAuth, AnAddressPastItsShareIsHeldWithoutBcryptUntilItGrowsBack) {
  BasicAuth auth = make();
  EXPECT_EQ(wrong_until_held(auth, v4(9)), 6);
  const int runs = bcrypt_runs_;
  const BasicAuth::Answer held = auth.check("prometheus", "wrong", v4(9));
  EXPECT_EQ(held.verdict, Verdict::held);
  EXPECT_NEAR(std::chrono::duration<double>(held.retry_after).count(), 0.8, 0.01);
  EXPECT_EQ(bcrypt_runs_, runs);
  now_ += held.retry_after + 1ms;
  EXPECT_EQ(auth.check("prometheus", "wrong", v4(9)).verdict, Verdict::refused);
  const BasicAuth::Answer again = auth.check("prometheus", "wrong", v4(9));
  EXPECT_EQ(again.verdict, Verdict::held);
  EXPECT_NEAR(std::chrono::duration<double>(again.retry_after).count(), 1.8, 0.01);
}

TEST_F(MetricsAuth, OthersAndVerifiedScrapersGoOnWhileAnAddressIsHeld) {
  BasicAuth auth = make();
  EXPECT_EQ(auth.check("prometheus", "right", v4(9)).verdict, Verdict::allowed);  // a scraper there too
  wrong_until_held(auth, v4(9));
  EXPECT_EQ(auth.check("prometheus", "right", v4(9)).verdict, Verdict::allowed) << "verified: no bcrypt needed";
  EXPECT_EQ(auth.check("prometheus", "right", v4(10)).verdict, Verdict::allowed);
  EXPECT_EQ(auth.check("prometheus", "wrong", v4(11)).verdict, Verdict::refused);
}

TEST_F(MetricsAuth, AnIPv6Slash64IsOneAddress) {
  BasicAuth auth = make();
  EXPECT_EQ(wrong_until_held(auth, [](int n) { return v6(1, static_cast<unsigned char>(n)); }), 6);
  EXPECT_EQ(auth.check("prometheus", "w", v6(2, 1)).verdict, Verdict::refused);
}

// Together all addresses pay from 4 s and 25 % of the time: 27 failures of 200 ms at once,
// then at most a quarter of the time, however many addresses take part.
TEST_F(MetricsAuth, ManyAddressesTogetherAreHeldAtTheTotalShare) {
  BasicAuth auth = make();
  EXPECT_EQ(wrong_until_held(auth, [](int n) { return v4(static_cast<unsigned char>(n)); }), 27);
  const int runs = bcrypt_runs_;
  const Clock::time_point start = now_;
  for (int i = 0; now_ < start + 100s; i++) {
    auth.check("prometheus", "wrong", v4(static_cast<unsigned char>(i)));
    now_ += 10ms;
  }
  EXPECT_LE((bcrypt_runs_ - runs) * 200ms, 25s + 200ms);
  EXPECT_GE((bcrypt_runs_ - runs) * 200ms, 24s);
}

// A 200 ms burst pays for two failures (the second from 10 % of the first's time).
TEST_F(MetricsAuth, AddressesPastTheTableHaveTheTotalBoundAlone) {
  BasicAuth auth = make({.address_burst = 200ms, .addresses = 1});
  EXPECT_EQ(wrong_until_held(auth, v4(1)), 2);
  // v4(1) fills the table; v4(2) pays from what is left of the total alone.
  EXPECT_EQ(wrong_until_held(auth, v4(2)), 20);
  // Once v4(1) has its whole burst back, its record goes to the next newcomer.
  now_ += 20s;
  EXPECT_EQ(wrong_until_held(auth, v4(3)), 2);
}

}  // namespace
