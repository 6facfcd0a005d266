// A fresh simulated host with the module loaded, checked for leaks when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/sim.h"
#include "tav.h"

namespace tavtest {

// The simulated host as every module test starts it: fresh, the module's debug lines at
// DEV_DEBUG, and the periodic cycle alone (the fast start and the last word have tests of
// their own, which set them).
inline void fresh_host(int dev_debug = 0) {
  sim::reset();
  tav_dev_debug = dev_debug;
  tav_fast_count = 0;
  tav_leave = 1;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_host(); }

  void TearDown() override {
    if (loaded_) unload();
    EXPECT_EQ(sim::allocations_outstanding(), 0) << "the host still holds blocks";
  }

  void load() {
    ASSERT_EQ(init_module(), 0);
    loaded_ = true;
    sim::take_log();
  }

  void unload() {
    cleanup_module();
    loaded_ = false;
  }

  // Settings as the configuration decoder leaves them; the texts live in the fixture.
  void set_texts(const char* hostname, const char* serial, const char* version,
                 const char* platform) {
    std::snprintf(tavcommon->hostname, sizeof tavcommon->hostname, "%s", hostname);
    copy(serial_, serial, tavcommon->serial_number);
    copy(version_, version, tavcommon->logical_version);
    copy(platform_, platform, tavcommon->logical_platform);
  }

  // Switches the protocol on as a write of the global switch does.
  void switch_on() {
    tavcommon->tavGlobalRun = 1;
    enable_tav();
  }

  // The module loaded on these interfaces, with its texts set and the protocol on: where
  // the tests of the running module start.
  void run_on(std::initializer_list<sim::InterfaceSpec> interfaces) {
    for (const sim::InterfaceSpec& wanted : interfaces) sim::add_interface(wanted);
    load();
    set_texts("node1", nullptr, "1.0", "MODEL-A");
    switch_on();
  }

  static tav_netdevice* record(const char* name) {
    for (tav_netdevice* r = tavdevice_list; r; r = r->next)
      if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
  }

 private:
  static void copy(std::string& store, const char* text, std::atomic<const char*>& field) {
    if (!text) {
      field = nullptr;
      return;
    }
    store = text;
    field = store.c_str();
  }

  bool loaded_ = false;
  std::string serial_, version_, platform_;
};

}  // namespace tavtest
