// The appliance as a user meets it: a simulated host with interfaces, the module loaded
// with init_module(), and nothing touched but the driver calls and the files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/sim.h"
#include "support/module_fixture.h"
#include "tav.h"

namespace appliancetest {

using Bytes = std::vector<uchar>;

inline const std::string kSys = "/proc/sys/net/tav/";
inline const std::string kNet = "/proc/net/tav/";

inline long write_to(std::string_view path, std::string_view text) {
  return sim::write_file(path, text);
}
inline long set(std::string_view name, std::string_view text) {
  return write_to(kSys + std::string(name), text);
}

// What cat shows: reads from position 0 on until the end of the file.
inline std::string cat(std::string_view path) {
  std::string text;
  loff_t pos = 0;
  for (int reads = 0; reads < 100; ++reads) {
    const auto r = sim::read_file(path, pos, 4096);
    if (r.status <= 0) break;
    text += r.data;
    pos += r.status;
  }
  return text;
}

// The TLVs of a sent frame (802.3 header on), by code; the ttl byte under code 0.
inline std::map<int, std::string> tlvs_of(const Bytes& frame) {
  std::map<int, std::string> out;
  if (frame.size() < 26) return out;
  out[0] = std::string(1, static_cast<char>(frame[23]));
  size_t at = 26;
  while (at + 4 <= frame.size()) {
    const int code = (frame[at] << 8) | frame[at + 1];
    const size_t length = static_cast<size_t>((frame[at + 2] << 8) | frame[at + 3]);
    if (length < 4 || at + length > frame.size()) break;
    out[code] = std::string(frame.begin() + static_cast<long>(at) + 4,
                            frame.begin() + static_cast<long>(at + length));
    at += length;
  }
  return out;
}

// The frames sent since the last call, by interface (the last one of each).
inline std::map<std::string, Bytes> sent_by_interface() {
  std::map<std::string, Bytes> out;
  for (auto& f : sim::take_sent()) out[f.dev] = std::move(f.bytes);
  return out;
}

class Appliance : public ::testing::Test {
 protected:
  void SetUp() override { tavtest::fresh_host(); }
  void TearDown() override {
    if (loaded_) unload();
    tav_dev_debug = 0;
    sim::clear_faults();
    EXPECT_EQ(sim::allocations_outstanding(), 0);
    EXPECT_FALSE(sim::path_exists("/proc/net/tav"));
    EXPECT_FALSE(sim::path_exists("/proc/sys/net/tav"));
  }
  // Interfaces present before loading; the scan gives each all-multicast at once. The
  // load's log is left for the test.
  void load(const std::vector<sim::InterfaceSpec>& interfaces) {
    for (const auto& itf : interfaces) sim::add_interface(itf);
    ASSERT_EQ(init_module(), 0);
    loaded_ = true;
  }
  void unload() {
    cleanup_module();
    loaded_ = false;
  }

 private:
  bool loaded_ = false;
};

}  // namespace appliancetest
