#include "metrics_auth.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cmath>
#include <string>

namespace tavd::metrics {

namespace {

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool same_digest(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
  unsigned char differs = 0;
  for (size_t i = 0; i < a.size(); i++) differs |= a[i] ^ b[i];
  return differs == 0;
}

}  // namespace

BasicAuth::BasicAuth(const WebConfig& config, const AuthLimits& limits, Verify verify, Now now)
    : config_(config),
      limits_(limits),
      verify_(std::move(verify)),
      now_(std::move(now)),
      total_{seconds_of(limits.total_burst), now_()} {
  if (!verify_)
    verify_ = [this](std::string_view user, std::string_view password) {
      return password_matches(config_, user, password);
    };
  // Without a key no digest is kept: every attempt is then verified, and bounded the same.
  if (gnutls_rnd(GNUTLS_RND_KEY, key_.data(), key_.size()) != 0) limits_.verified = 0;
}

// The user's name and password with the hash they are checked against, under a key of this
// process's: equal only for the same three, and of no use to whoever reads the memory.
// None when the digest cannot be made: the attempt is then verified and kept nowhere.
std::optional<BasicAuth::Digest> BasicAuth::digest(std::string_view user, std::string_view password) const {
  const auto known = std::find_if(config_.users.begin(), config_.users.end(),
                                  [&](const auto& u) { return u.first == user; });
  const std::string_view hash = known == config_.users.end() ? std::string_view() : known->second;
  std::string input = std::to_string(user.size()) + ':' + std::string(user) + std::to_string(hash.size()) + ':' +
                      std::string(hash) + std::string(password);
  Digest d{};
  const bool made = limits_.verified > 0 &&
                    gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), input.data(), input.size(), d.data()) == 0;
  explicit_bzero(input.data(), input.size());
  if (!made) return std::nullopt;
  return d;
}

bool BasicAuth::was_verified(const std::optional<Digest>& d) const {
  if (!d) return false;
  bool found = false;
  for (const Digest& v : verified_) found |= same_digest(v, *d);
  return found;
}

void BasicAuth::keep_verified(const std::optional<Digest>& d) {
  if (!d || limits_.verified == 0) return;
  if (verified_.size() >= limits_.verified) verified_.erase(verified_.begin());
  verified_.push_back(*d);
}

double BasicAuth::refill(Allowance& a, Clock::time_point now, double share, Clock::duration burst) {
  if (now > a.at) a.seconds = std::min(seconds_of(burst), a.seconds + share * seconds_of(now - a.at));
  a.at = std::max(a.at, now);
  return a.seconds;
}

// The address's record; a new one has the whole burst. When every record is taken by an
// address still paying for its failures, none.
BasicAuth::Address* BasicAuth::address_of(const PeerAddress& peer, Clock::time_point now) {
  std::array<unsigned char, 8> prefix;
  std::copy_n(peer.bytes.begin(), prefix.size(), prefix.begin());
  const Allowance fresh{seconds_of(limits_.address_burst), now};
  for (Address& a : addresses_)
    if (a.prefix == prefix) return &a;
  if (addresses_.size() < limits_.addresses) return &addresses_.emplace_back(Address{prefix, fresh});
  for (Address& a : addresses_) {
    if (refill(a.allowance, now, limits_.address_share, limits_.address_burst) >= fresh.seconds) {
      a = Address{prefix, fresh};
      return &a;
    }
  }
  return nullptr;
}

BasicAuth::Answer BasicAuth::check(std::string_view user, std::string_view password, const PeerAddress& peer) {
  const std::optional<Digest> d = digest(user, password);
  if (was_verified(d)) return {Verdict::allowed};
  const Clock::time_point now = now_();
  Address* address = address_of(peer, now);
  const double total_left = refill(total_, now, limits_.total_share, limits_.total_burst);
  const double address_left =
      address ? refill(address->allowance, now, limits_.address_share, limits_.address_burst) : 1;
  if (total_left <= 0 || address_left <= 0) {
    const double wait = std::max(total_left <= 0 ? -total_left / limits_.total_share : 0,
                                 address_left <= 0 ? -address_left / limits_.address_share : 0);
    return {Verdict::held, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait))};
  }
  const bool matches = verify_(user, password);
  if (matches) {
    keep_verified(d);
    return {Verdict::allowed};
  }
  const double spent = seconds_of(now_() - now);
  total_.seconds -= spent;
  if (address) address->allowance.seconds -= spent;
  return {Verdict::refused};
}

}  // namespace tavd::metrics
