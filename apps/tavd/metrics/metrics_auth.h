// Basic authentication of /metrics that a stranger cannot turn into a CPU burn. bcrypt is
// slow on purpose (a cost-12 hash takes a fifth of a second), and it runs on the one thread
// that answers every scrape, so:
//  - credentials once verified are kept, as a keyed digest (never the password), and
//    match again without bcrypt: a scraper pays once per server start;
//  - the bcrypt work spent on attempts that failed is bounded per address (an IPv6 /64
//    counts as one) and in all, as shares of the thread's time with a short burst: past
//    its share an address is answered 429 at once, without bcrypt, until its share has
//    grown back, so that scrapes are still answered while wrong passwords arrive.
// One thread uses an instance (the serving thread).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "metrics_connections.h"  // Clock, PeerAddress
#include "web_config.h"

namespace tavd::metrics {

struct AuthLimits {
  Clock::duration address_burst = std::chrono::seconds(1);  // failed bcrypt work one address may spend at once
  double address_share = 0.10;                              // and then, of the thread's time
  Clock::duration total_burst = std::chrono::seconds(4);    // the same for all addresses together
  double total_share = 0.25;
  size_t addresses = 256;  // addresses followed; one past them has the total bound alone
  size_t verified = 16;    // credentials kept
};

class BasicAuth {
 public:
  enum class Verdict { allowed, refused, held };
  struct Answer {
    Verdict verdict;
    Clock::duration retry_after{};  // when held: until the address may try again
  };
  // Whether a password is a user's: bcrypt, in the server.
  using Verify = std::function<bool(std::string_view user, std::string_view password)>;
  using Now = std::function<Clock::time_point()>;

  // CONFIG's users, checked with VERIFY (password_matches on CONFIG when empty).
  explicit BasicAuth(const WebConfig& config, const AuthLimits& limits = {}, Verify verify = {},
                     Now now = [] { return Clock::now(); });

  BasicAuth(const BasicAuth&) = delete;  // its default check refers to its own users
  BasicAuth& operator=(const BasicAuth&) = delete;

  Answer check(std::string_view user, std::string_view password, const PeerAddress& peer);

 private:
  using Digest = std::array<unsigned char, 32>;
  // Failed work allowed from now: grows at its share of the time that passes, up to the
  // burst; bcrypt may run while it is above zero.
  struct Allowance {
    double seconds;
    Clock::time_point at;
  };
  struct Address {
    std::array<unsigned char, 8> prefix;
    Allowance allowance;
  };

  std::optional<Digest> digest(std::string_view user, std::string_view password) const;
  bool was_verified(const std::optional<Digest>& d) const;
  void keep_verified(const std::optional<Digest>& d);
  Address* address_of(const PeerAddress& peer, Clock::time_point now);
  static double refill(Allowance& a, Clock::time_point now, double share, Clock::duration burst);

  WebConfig config_;
  AuthLimits limits_;
  Verify verify_;
  Now now_;
  std::array<unsigned char, 32> key_{};  // of the digests, drawn at start
  std::vector<Digest> verified_;         // oldest first
  std::vector<Address> addresses_;
  Allowance total_;
};

}  // namespace tavd::metrics
