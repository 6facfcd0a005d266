// The two file trees: what registration makes, who may use each file, and that every
// failed start and every stop leaves nothing behind.
#include <algorithm>
#include <map>

#include "proc_support.h"
#include "support/case_label.h"

namespace {

using namespace proctest;

const char* const kSettings[] = {"tav_hold_time",   "tav_timer",       "tav_global_run",
                                 "tav_hostname",    "tav_int_enable",  "tav_int_disable",
                                 "tav_tlv_version", "tav_interfaces",  "tav_tlv_platform",
                                 "tav_serial_num"};

std::map<std::string, sim::DirEntry> by_name(const std::vector<sim::DirEntry>& entries) {
  std::map<std::string, sim::DirEntry> out;
  for (const auto& e : entries) out[e.name] = e;
  return out;
}

using Trees = LoadedModule;

TEST_F(Trees, NetDirectoryHoldsTheFourFilesAndALinkPerSetting) {
  const auto entries = sim::list_dir("/proc/net/tav");
  EXPECT_EQ(entries.size(), 14u);
  auto dir = by_name(entries);
  EXPECT_EQ(dir["ctl_cmd"].mode, S_IFREG | 0644u);
  for (const char* report : {"traffic", "cache_dump", "cache_dump_mib"})
    EXPECT_EQ(dir[report].mode, S_IFREG | 0444u) << report;
  for (const char* name : kSettings) {
    ASSERT_TRUE(dir.count(name)) << name;
    EXPECT_TRUE(S_ISLNK(dir[name].mode)) << name;
    EXPECT_EQ(dir[name].link_target, std::string("/proc/sys/net/tav/") + name);
  }
}

TEST_F(Trees, SysDirectoryHoldsTheTenSettings) {
  const auto entries = sim::list_dir("/proc/sys/net/tav");
  ASSERT_EQ(entries.size(), 10u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, kSettings[i]);
    EXPECT_EQ(entries[i].mode, S_IFREG | 0644u);
  }
  auto net = by_name(sim::list_dir("/proc/sys/net"));
  EXPECT_EQ(net["tav"].mode, S_IFDIR | 0555u);
}

TEST_F(Trees, LinkAndNumericPathReachTheSameSetting) {
  accept_platform();
  EXPECT_EQ(sim::write_file(kNet + "tav_hold_time", "90"), 2);
  EXPECT_EQ(setting_text("tav_hold_time"), "90");
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 99}, "45"), 0);
  EXPECT_EQ(sim::read_file(kNet + "tav_hold_time").data, "45\n");
  EXPECT_EQ(tavcommon->tavHoldTime, 45);
  const auto old = sim::sysctl_read({CTL_NET, 98, 99});
  EXPECT_EQ(old.status, 0);
  EXPECT_EQ(old.data, "45");
}

struct AccessCase {
  std::string path;
  unsigned uid;
  bool may_read;
  bool may_write;
  bool is_setting;  // reads of a setting show its text every time
};

class FileAccess : public LoadedModule, public ::testing::WithParamInterface<AccessCase> {};

// The mode decides: a refused call returns -EACCES and changes nothing.
TEST_P(FileAccess, ModeIsTheAccessRight) {
  accept_platform();
  const AccessCase& c = GetParam();
  const auto before = sim::read_file(c.path);
  const auto read = sim::read_file(c.path, 0, 4096, c.uid);
  if (c.may_read) {
    EXPECT_GE(read.status, 0);
  } else {
    EXPECT_EQ(read.status, -EACCES);
  }
  const long written = sim::write_file(c.path, "7", c.uid);
  if (c.may_write) {
    EXPECT_EQ(written, 1);
  } else {
    EXPECT_EQ(written, -EACCES);
    if (c.is_setting) {
      EXPECT_EQ(sim::read_file(c.path).data, before.data);
    }
  }
}

std::vector<AccessCase> access_cases() {
  std::vector<AccessCase> cases;
  for (unsigned uid : {0u, kUser}) {
    const bool owner = uid == 0;
    for (const char* name : kSettings) {
      if (std::string_view(name) == "tav_tlv_platform") continue;  // keep the gate open
      cases.push_back({kSys + name, uid, true, owner, true});
      cases.push_back({kNet + name, uid, true, owner, true});
    }
    cases.push_back({kNet + "ctl_cmd", uid, true, owner, false});
    for (const char* report : {"traffic", "cache_dump", "cache_dump_mib"})
      cases.push_back({kNet + report, uid, true, false, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFiles, FileAccess, ::testing::ValuesIn(access_cases()),
    [](const auto& info) { return tavtest::case_label(info.param.path + "_uid" + std::to_string(info.param.uid), info.index); });

TEST_F(Trees, NonOwnerCannotWriteThroughTheSysctlCall) {
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 101}, "1", kUser), -EPERM);
  EXPECT_EQ(tavcommon->tavGlobalRun, 0);
  EXPECT_EQ(sim::sysctl_read({CTL_NET, 98, 101}, 32, kUser).status, 0);
}

TEST(TreesAfterStop, NothingRemains) {
  sim::reset();
  tav_dev_debug = 0;
  ASSERT_EQ(init_module(), 0);
  cleanup_module();
  EXPECT_TRUE(sim::list_dir("/proc/net").empty());
  EXPECT_TRUE(sim::list_dir("/proc/sys").empty());
  EXPECT_EQ(sim::read_file(kSys + "tav_timer").status, -ENOENT);
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 100}, "5"), -ENOTDIR);
  EXPECT_EQ(sim::allocations_outstanding(), 0);
}

// ---------------------------------------------------------------------------------------
// Failed registration: the lines logged, and nothing left.

void expect_nothing_left() {
  EXPECT_TRUE(sim::list_dir("/proc/net").empty());
  EXPECT_TRUE(sim::list_dir("/proc/sys").empty());
  EXPECT_EQ(sim::allocations_outstanding(), 0);
  EXPECT_EQ(tav_handle_frame_hook.load(), nullptr);
  EXPECT_EQ(tavcommon, nullptr);
}

struct RegistrationFailure {
  const char* what;
  long proc_creations_before;  // -1: the sysctl registration fails
  int result;
  std::vector<std::string> lines;  // with tav_dev_debug set
};

class FailedRegistration : public ::testing::TestWithParam<RegistrationFailure> {};

TEST_P(FailedRegistration, LogsAndUndoes) {
  const auto& c = GetParam();
  sim::reset();
  tav_dev_debug = 1;
  if (c.proc_creations_before < 0) {
    sim::fail_sysctl_register(true);
  } else {
    sim::fail_proc_after(c.proc_creations_before);
  }
  EXPECT_EQ(init_module(), c.result);
  tav_dev_debug = 0;
  sim::clear_faults();
  const auto log = sim::take_log();
  for (const auto& line : c.lines)
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, FailedRegistration,
    ::testing::Values(
        RegistrationFailure{"sysctl", -1, -1,
                            {"<3> *ERROR* % System initialization error\n",
                             "<4>TAV: Can't register sysctl table\n"}},
        RegistrationFailure{"directory", 0, -ENOMEM,
                            {"<3> *ERROR* %No memory available\n", "proc_mkdir failed: /proc/net/tav/"}},
        RegistrationFailure{"traffic", 2, -ENOMEM,
                            {"<3> *ERROR* %No memory available\n", "Cannot create /proc/net/tav/traffic"}},
        RegistrationFailure{"first link", 5, -ENOMEM,
                            {"<3>TAV: Can't symlink sysctl table\n",
                             "<3>TAV: create_sysctl_symlink failed: /proc/net/tav/tav_hold_time\n"}},
        RegistrationFailure{"last link", 14, -ENOMEM,
                            {"<3>TAV: create_sysctl_symlink failed: /proc/net/tav/tav_serial_num\n"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Every start either fails cleanly or runs and stops cleanly, whichever allocation or
// registration step fails.
void start_with_interfaces() {
  sim::add_interface({.name = "eth0"});
  sim::add_interface({.name = "eth1", .mac = {0x02, 0, 0, 0, 0, 2}});
  sim::add_interface({.name = "bond0", .mac = {0x02, 0, 0, 0, 0, 3}});
}

void check_start(const std::string& label) {
  SCOPED_TRACE(label);
  const int rc = init_module();
  sim::clear_faults();
  if (rc == 0) {
    EXPECT_EQ(sim::list_dir("/proc/net/tav").size(), 14u);
    EXPECT_EQ(sim::list_dir("/proc/sys/net/tav").size(), 10u);
    cleanup_module();
  } else {
    EXPECT_LT(rc, 0);
  }
  expect_nothing_left();
}

TEST(StartSweep, EachAllocationFailing) {
  sim::reset();
  start_with_interfaces();
  const long before = sim::allocations_made();
  ASSERT_EQ(init_module(), 0);
  const long needed = sim::allocations_made() - before;
  cleanup_module();
  for (long n = 0; n <= needed; ++n) {
    sim::reset();
    tav_dev_debug = 0;
    start_with_interfaces();
    sim::fail_alloc_after(n);
    check_start("allocation " + std::to_string(n + 1));
  }
}

TEST(StartSweep, EachRegistrationFailing) {
  for (long n = 0; n <= 15; ++n) {
    sim::reset();
    tav_dev_debug = 0;
    start_with_interfaces();
    sim::fail_proc_after(n);
    check_start("proc entry " + std::to_string(n + 1));
  }
  sim::reset();
  start_with_interfaces();
  sim::fail_sysctl_register(true);
  check_start("sysctl table");
}

}  // namespace
