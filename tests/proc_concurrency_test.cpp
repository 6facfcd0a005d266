// Settings rewritten while timer-side readers use them: every lookup sees a whole entry,
// before or after a rewrite, never a mix. Run under ThreadSanitizer by the tsan preset.
#include <atomic>
#include <thread>

#include "proc_support.h"

namespace {

using namespace proctest;

constexpr int kRounds = 1500;

const char* const kMaps[] = {"0 Alpha 1/0#1 Alpha 1/1#", "0 BravoBravoBravo 22/10#1 BravoBravoBravo 22/11#"};
const char* const kEth0Names[] = {"Alpha1/0", "BravoBravoBravo22/10"};
const char* const kPlatforms[] = {"PLATFORM-ONE", "platform-two-with-a-longer-text"};
const char* const kHostnames[] = {"a", "a-much-longer-host-name-for-the-second-text"};

bool one_of(const std::string& text, const char* const (&choices)[2]) {
  return text == choices[0] || text == choices[1];
}

using SettingsRewrite = LoadedModule;

TEST_F(SettingsRewrite, ReadersSeeEachTextWhole) {
  accept_platform();
  write_setting("tav_tlv_platform", kPlatforms[0]);
  write_setting("tav_interfaces", kMaps[0]);
  write_setting("tav_hostname", kHostnames[0]);
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};

  auto alternate = [](const char* setting, const char* const* texts) {
    for (int i = 0; i < kRounds; ++i) write_setting(setting, texts[i % 2]);
  };
  std::thread map_writer(alternate, "tav_interfaces", kMaps);
  std::thread platform_writer(alternate, "tav_tlv_platform", kPlatforms);
  std::thread hostname_writer(alternate, "tav_hostname", kHostnames);

  auto until_done = [&](auto check) {
    while (writing) {
      if (!check()) ++torn;
    }
  };
  std::thread mapper([&] {
    until_done([] {
      char name[TAV_NAME_BUF_LEN];
      tav_mapif_hton("eth0", name);
      return one_of(name, kEth0Names);
    });
  });
  std::thread platform_reader([&] { until_done([] { return one_of(platform_text(), kPlatforms); }); });
  std::thread hostname_reader([&] {
    until_done([] {
      spin_guard_irqsave guard(&tav_settings_lock);
      return one_of(tavcommon->hostname, kHostnames);
    });
  });
  std::thread file_reader([&] {
    until_done([] {
      const auto r = sim::read_file(kSys + "tav_interfaces");
      return r.data == std::string(kMaps[0]) + "\n" || r.data == std::string(kMaps[1]) + "\n";
    });
  });
  std::thread encoder([&] {
    until_done([] {
      start_tav();
      return true;
    });
  });

  map_writer.join();
  platform_writer.join();
  hostname_writer.join();
  writing = false;
  for (auto* t : {&mapper, &platform_reader, &hostname_reader, &file_reader, &encoder}) t->join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(platform_text(), kPlatforms[1]);
  EXPECT_EQ(nTotalEthInterfaceNumber, 2);
}

// Two writers switching the protocol on and off: the switch and the timers agree at the end.
TEST_F(SettingsRewrite, SwitchWritersLeaveTimersMatchingTheSwitch) {
  accept_platform();
  auto toggle = [](const char* first, const char* second) {
    for (int i = 0; i < 200; ++i) write_setting("tav_global_run", i % 2 ? second : first);
  };
  std::thread on_off(toggle, "1", "0");
  std::thread off_on(toggle, "0", "1");
  on_off.join();
  off_on.join();
  EXPECT_EQ(sim::timer_armed(&tav_timer), tavcommon->tavGlobalRun != 0);
}

}  // namespace
