// A neighbour cache on a fresh simulated host, without the rest of the module: a settings
// record of our own, two interfaces, frames handed to the intake as tav_rcv would.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/memory.h"
#include "host/sim.h"
#include "support/tav_frames.h"
#include "tav.h"
#include "tav_nt.h"

namespace tavtest {

using Counters = std::array<ulong, TRAFFIC_MAX>;

inline Counters counters() {
  Counters out{};
  for (int i = 0; i < TRAFFIC_MAX; ++i) out[i] = tavtraffic[i].load();
  return out;
}

// Bytes in a block of exactly their size, so that a read past the end is caught.
class ExactBytes {
 public:
  explicit ExactBytes(const Bytes& bytes) : size_(bytes.size()), block_(new uchar[bytes.size()]) {
    if (size_) std::memcpy(block_.get(), bytes.data(), size_);
  }
  std::span<const uchar> span() const { return {block_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<uchar[]> block_;
};

class RcvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    tav_dev_debug = 0;
    tavcommon = &common_;
    for (auto& c : tavtraffic) c.store(0);
    eth0_ = sim::add_interface({.name = "eth0"});
    eth1_ = sim::add_interface({.name = "eth1"});
    sim::take_log();
    baseline_ = sim::allocations_outstanding();
  }
  void TearDown() override {
    sim::clear_faults();
    tav_clear_table();
    EXPECT_EQ(tav_cache_entries, 0);
    EXPECT_EQ(sim::allocations_outstanding(), baseline_);
    tavcommon = nullptr;
  }

  // Hands the frame (802.3 header on) to the intake with the data at the LLC header, as the
  // receive path leaves it. `fault_after` arms the allocation fault once the buffer exists.
  void deliver(const Bytes& frame_bytes, net_device* dev = nullptr, long fault_after = -1) {
    sk_buff* skb = alloc_skb(static_cast<unsigned>(frame_bytes.size()), GFP_ATOMIC);
    ASSERT_NE(skb, nullptr);
    std::memcpy(skb_put(skb, static_cast<unsigned>(frame_bytes.size())), frame_bytes.data(),
                frame_bytes.size());
    skb_pull(skb, std::min<unsigned>(ETH_HLEN, skb->len));
    if (fault_after >= 0) sim::fail_alloc_after(fault_after);
    tav_handle_packet(skb, dev ? dev : eth0_);
    sim::clear_faults();
    kfree_skb(skb);
  }

  tav_cache_type* find(std::string_view id, std::string_view port, net_device* dev = nullptr) {
    ulong number = 0;
    return tav_hash_lookup(reinterpret_cast<const uchar*>(id.data()), static_cast<int>(id.size()),
                           reinterpret_cast<const uchar*>(port.data()), static_cast<uchar>(port.size()),
                           dev ? dev : eth0_, &number);
  }

  tav_common common_{};
  net_device* eth0_ = nullptr;
  net_device* eth1_ = nullptr;
  long baseline_ = 0;
};

}  // namespace tavtest
