// Shared pieces of the control-interface tests: a loaded module and the file paths.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/sim.h"
#include "support/module_fixture.h"
#include "tav.h"

namespace proctest {

inline const std::string kSys = "/proc/sys/net/tav/";
inline const std::string kNet = "/proc/net/tav/";
inline constexpr unsigned kUser = 1000;

inline long write_setting(std::string_view name, std::string_view text, unsigned uid = 0) {
  return sim::write_file(kSys + std::string(name), text, uid);
}

// The stored text, as a read of the file shows it (without its line feed).
inline std::string setting_text(std::string_view name) {
  auto r = sim::read_file(kSys + std::string(name));
  if (r.status <= 0 || r.data.empty()) return "<unreadable>";
  r.data.pop_back();
  return r.data;
}

inline std::string platform_text() {
  spin_guard_irqsave guard(&tav_settings_lock);
  const char* p = tavcommon->logical_platform.load();
  return p ? p : "<built-in>";
}

// A fresh host, the given interfaces present, the module loaded.
class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    tavtest::fresh_host();
    for (const char* name : interfaces_) {
      sim::InterfaceSpec itf{.name = name};
      itf.mac.back() = static_cast<uchar>(0x10 + name[3]);
      sim::add_interface(itf);
    }
    ASSERT_EQ(init_module(), 0);
    sim::take_log();
  }
  void TearDown() override {
    cleanup_module();
    EXPECT_EQ(sim::allocations_outstanding(), 0);
    EXPECT_FALSE(sim::path_exists("/proc/net/tav"));
    EXPECT_FALSE(sim::path_exists("/proc/sys/net/tav"));
  }
  void accept_platform() { ASSERT_EQ(write_setting("tav_tlv_platform", "MRX"), 3); }

  std::vector<const char*> interfaces_ = {"eth0", "eth1"};
};

}  // namespace proctest
