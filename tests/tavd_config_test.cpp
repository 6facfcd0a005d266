// tavd's configuration file and command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "config.h"
#include "listen_fds.h"
#include "options.h"

namespace {

TEST(TavdConfig, ReadsSettingsInFileOrder) {
  const tavd::Config c = tavd::parse_config(
      "# the demo\n"
      "\n"
      "net.tav.tav_tlv_platform = Demo Box\n"
      "  ; another comment\n"
      "net/tav/tav_timer=5\n"
      "-net.tav.tav_interfaces = eth0=InlinePort1/0/lan\n"
      "net.tav.tav_global_run = 1");
  ASSERT_FALSE(c.error);
  ASSERT_EQ(c.settings.size(), 4u);
  EXPECT_EQ(c.settings[0].path, "/proc/sys/net/tav/tav_tlv_platform");
  EXPECT_EQ(c.settings[0].value, "Demo Box");
  EXPECT_EQ(c.settings[0].line, 3);
  EXPECT_EQ(c.settings[1].path, "/proc/sys/net/tav/tav_timer");
  EXPECT_EQ(c.settings[1].value, "5");
  EXPECT_TRUE(c.settings[2].may_fail);
  EXPECT_EQ(c.settings[2].value, "eth0=InlinePort1/0/lan");  // split at the first '='
  EXPECT_EQ(c.settings[3].line, 7);
}

TEST(TavdConfig, ReportsTheFirstBadLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"net.tav.tav_timer = 5\nnet.tav.tav_timer 5\n", 2},
      {"\n\nkernel.hostname = x\n", 3},
      {"net.tav. = 1\n", 1},
      {"net.tav.a/b = 1\n", 1},
      {"net.tav.tav_timer = 1\r\nnet.tav.tav_timer\n", 2},
      {"net.tav.tav_tlv_platform = x\nnet.tav.tav_timr = 30\n", 2},  // no such setting
  };
  for (const auto& c : cases) {
    const tavd::Config config = tavd::parse_config(c.text);
    ASSERT_TRUE(config.error) << c.text;
    EXPECT_EQ(config.error->line, c.line) << c.text;
  }
}

// A value the module would cut, or a hold time it would refuse, is the file's error on its
// line; the longest whole values and usable hold times pass.
TEST(TavdConfig, RefusesWhatTheModuleWouldCutOrRefuse) {
  struct Case {
    std::string line;
    const char* error;  // null when the line is taken
  } cases[] = {
      {"net.tav.tav_hostname = " + std::string(63, 'h'), nullptr},
      {"net.tav.tav_hostname = " + std::string(64, 'h'),
       "net.tav.tav_hostname: a value of 64 bytes is too long; the setting holds at most 63"},
      {"net.tav.tav_tlv_platform = " + std::string(32, 'P'),
       "net.tav.tav_tlv_platform: a value of 32 bytes is too long; the setting holds at most 31"},
      {"net.tav.tav_tlv_version = " + std::string(511, 'v'), nullptr},
      {"net.tav.tav_tlv_version = " + std::string(512, 'v'),
       "net.tav.tav_tlv_version: a value of 512 bytes is too long; the setting holds at most 511"},
      {"net.tav.tav_int_enable = " + std::string(32, 'e'),
       "net.tav.tav_int_enable: a value of 32 bytes is too long; the setting holds at most 31"},
      {"net.tav.tav_hold_time = 255", nullptr},
      {"net.tav.tav_hold_time = 0x78", nullptr},
      {"net.tav.tav_hold_time = 300",
       "net.tav.tav_hold_time \"300\" refused (above 255 seconds); a hold time is 1 to 255 seconds"},
      {"net.tav.tav_hold_time = 0",
       "net.tav.tav_hold_time \"0\" refused (below 1 second); a hold time is 1 to 255 seconds"},
      {"net.tav.tav_hold_time = abc",
       "net.tav.tav_hold_time \"abc\" refused (not a number); a hold time is 1 to 255 seconds"},
      {"net.tav.tav_hold_time = 99999999999999999999",
       "net.tav.tav_hold_time \"99999999999999999999\" refused (above 255 seconds); a hold time is 1 to 255 seconds"},
  };
  for (const auto& c : cases) {
    const tavd::Config config = tavd::parse_config("net.tav.tav_timer = 5\n" + c.line + "\n");
    if (!c.error) {
      EXPECT_FALSE(config.error) << c.line;
      continue;
    }
    ASSERT_TRUE(config.error) << c.line;
    EXPECT_EQ(config.error->line, 2);
    EXPECT_EQ(config.error->message, c.error);
  }
}

// The installed file names the machine's host name as %H; only a whole value is one.
// A drop-in's line for a setting takes the place of the file's (the platform stays ahead of
// the rest), and later ones win; the switches of interfaces all apply, in order.
TEST(TavdConfig, DropInsReplaceSettingsInPlaceAndAddSwitches) {
  struct Case {
    const char* what;
    const char* file;
    std::vector<const char*> drop_ins;
    const char* merged;  // name=value[@source], in the order written
  } cases[] = {
      {"a later value in the file's place", "net.tav.tav_tlv_platform = P\nnet.tav.tav_timer = 60\nnet.tav.tav_global_run = 1\n",
       {"net.tav.tav_timer = 30\n"}, "tav_tlv_platform=P tav_timer=30@0 tav_global_run=1"},
      {"the platform keeps its place", "net.tav.tav_tlv_platform = P\nnet.tav.tav_timer = 60\n",
       {"net.tav.tav_tlv_platform = Q\n"}, "tav_tlv_platform=Q@0 tav_timer=60"},
      {"the last drop-in wins, earlier repeats go", "net.tav.tav_timer = 1\nnet.tav.tav_timer = 2\n",
       {"net/tav/tav_timer = 3\n", "net.tav.tav_timer = 4\n"}, "tav_timer=4@1"},
      {"a setting the file lacks follows it", "net.tav.tav_timer = 60\n", {"net.tav.tav_hostname = h\n"},
       "tav_timer=60 tav_hostname=h@0"},
      {"switches all apply", "net.tav.tav_int_enable = eth0\n",
       {"net.tav.tav_int_disable = eth0\nnet.tav.tav_int_enable = eth0\n"},
       "tav_int_enable=eth0 tav_int_disable=eth0@0 tav_int_enable=eth0@0"},
  };
  for (const auto& c : cases) {
    tavd::Config config = tavd::parse_config(c.file);
    for (size_t i = 0; i < c.drop_ins.size(); ++i)
      tavd::merge_drop_in(config, tavd::parse_config(c.drop_ins[i]), std::to_string(i));
    std::string merged;
    for (const auto& s : config.settings)
      merged += (merged.empty() ? "" : " ") + s.path.substr(s.path.rfind('/') + 1) + "=" + s.value +
                (s.source.empty() ? "" : "@" + s.source);
    EXPECT_EQ(merged, c.merged) << c.what;
  }
}

TEST(TavdConfig, HostNameValueIsTheWholeValueOnly) {
  tavd::Config c = tavd::parse_config(
      "net.tav.tav_tlv_platform = Linux appliance\n"
      "net.tav.tav_hostname = %H\n"
      "net.tav.tav_tlv_version = build %H of today\n"
      "net.tav.tav_serial_num = %%H\n");
  ASSERT_FALSE(c.error);
  EXPECT_TRUE(tavd::names_host_name(c));
  tavd::expand_host_name(c, "node7");
  EXPECT_EQ(c.settings[0].value, "Linux appliance");
  EXPECT_EQ(c.settings[1].value, "node7");
  EXPECT_EQ(c.settings[2].value, "build %H of today");
  EXPECT_EQ(c.settings[3].value, "%%H");
  EXPECT_FALSE(tavd::names_host_name(c));
}

TEST(TavdOptions, TakesTheModuleParameterAndOptions) {
  const auto p = tavd::parse_options({"--root", "/tmp/x", "tav_dev_debug=3", "--config", "/etc/t.conf"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.root, "/tmp/x");
  EXPECT_EQ(p.options.dev_debug, 3);
  EXPECT_EQ(*p.options.config, "/etc/t.conf");
  EXPECT_EQ(p.options.snapshot_memory_mib, 32u);
  EXPECT_EQ(tavd::parse_options({"--snapshot-memory", "1"}).options.snapshot_memory_mib, 1u);
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--root"}, {"tav_dev_debug=x"}, {"tav_dev_debug="}, {"--receive-threads", "0"}, {"-x"},
           {"--snapshot-memory", "0"}, {"--snapshot-memory", "65537"}, {"--snapshot-memory"}})
    EXPECT_NE(tavd::parse_options(bad).error, "") << bad[0];
}

// The help and the refusals state the defaults and bounds the options take.
TEST(TavdOptions, HelpStatesTheDefaultsAndBoundsInForce) {
  const std::string help = tavd::usage_text();
  const std::string threads = std::to_string(linux_host::kDefaultReceiveThreads);
  const std::string memory = std::to_string(linux_host::kDefaultSnapshotMemoryMib);
  const std::string most_memory = std::to_string(linux_host::kMostSnapshotMemoryMib);
  EXPECT_NE(help.find("threads that take frames in (default " + threads + ")"), std::string::npos);
  EXPECT_NE(help.find("1 to " + most_memory + " MiB (default " + memory + ")"), std::string::npos);
  const auto defaults = tavd::parse_options({}).options;
  EXPECT_EQ(defaults.receive_threads, linux_host::kDefaultReceiveThreads);
  EXPECT_EQ(defaults.max_neighbours, TAV_BOUND_FOLLOWS_INTERFACES);
  const std::string most = std::to_string(linux_host::kMostReceiveThreads);
  EXPECT_EQ(tavd::parse_options({"--receive-threads", most}).error, "");
  EXPECT_EQ(tavd::parse_options({"--receive-threads", std::to_string(linux_host::kMostReceiveThreads + 1)}).error,
            "--receive-threads needs a number from 1 to " + most);
}

// The options added for operators: a table of what each accepts and refuses.
TEST(TavdOptions, NewOptionsTakeOnlyWhatTheyCanServe) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"tav_max_neighbours=1024"}, true},
      {{"tav_max_neighbours=x"}, false},
      {{"tav_max_neighbours="}, false},
      {{"tav_fast_count=0"}, true},
      {{"tav_fast_count=three"}, false},
      {{"tav_leave=0"}, true},
      {{"tav_leave="}, false},
      {{"tav_mgmt_address=mgmt0"}, true},
      {{"tav_mgmt_address=192.0.2.10"}, true},
      {{"tav_mgmt_address="}, true},  // none, as unset
      {{"tav_mgmt_address=" + std::string(32, 'm')}, false},
      {{"--metrics-listen", "127.0.0.1:9464"}, true},
      {{"--metrics-listen=[::1]:9464"}, true},
      {{"--metrics-listen", "127.0.0.1"}, false},
      {{"--metrics-listen", "127.0.0.1:0"}, false},
      {{"--metrics-listen", "127.0.0.1:65536"}, false},
      {{"--metrics-listen", "::1:9464"}, false},  // an IPv6 address needs its brackets
      {{"--metrics-listen", "example.org:9464"}, false},
      {{"--metrics-listen"}, false},
      {{"--state", "/var/lib/tav/state"}, true},
      {{"--state=/run/t.state"}, true},
      {{"--state"}, false},
      {{"--state="}, false},
      {{"--no-state"}, true},
      {{"--no-state=1"}, false},
      {{"--fuse-fd", "3"}, true},
      {{"--fuse-fd=7", "--root", "/run/tav"}, true},
      {{"--fuse-fd", "2"}, false},  // standard error is no mount
      {{"--fuse-fd", "x"}, false},
      {{"--fuse-fd"}, false},
      {{"--mount-only"}, true},
      {{"--unmount-only"}, true},
      {{"--mount-only=1"}, false},
      {{"--mount-only", "--fuse-fd", "3"}, false},  // one role per process
      {{"--mount-only", "--unmount-only"}, false},
      {{"--fuse-fd", "fuse"}, false},  // no descriptor passed under that name
      {{"--check", "--config", "/etc/tav/tavd.conf"}, true},
      {{"--check"}, false},  // nothing to check
      {{"--check", "--mount-only", "--config", "/etc/tav/tavd.conf"}, false},
  };
  for (const auto& c : cases) {
    const auto parsed = tavd::parse_options(c.args);
    EXPECT_EQ(parsed.error.empty(), c.accepted) << c.args.back() << ": " << parsed.error;
  }
  EXPECT_EQ(tavd::parse_options({"tav_max_neighbours=1024"}).options.max_neighbours, 1024);
  EXPECT_EQ(tavd::parse_options({"--state", "/s"}).options.state, "/s");
  EXPECT_TRUE(tavd::parse_options({"--no-state"}).options.no_state);
  EXPECT_EQ(tavd::parse_options({"--fuse-fd", "3"}).options.fuse_fd, 3);
  EXPECT_EQ(tavd::parse_options({}).options.fuse_fd, -1);
  // The module checks the range at start, as it does for a module parameter.
  EXPECT_EQ(tavd::parse_options({"tav_max_neighbours=5"}).options.max_neighbours, 5);
  EXPECT_EQ(tavd::parse_options({}).options.fast_count, 3);
  EXPECT_EQ(tavd::parse_options({}).options.leave, 1);
  EXPECT_EQ(tavd::parse_options({"tav_fast_count=7", "tav_leave=0"}).options.fast_count, 7);
  EXPECT_EQ(tavd::parse_options({"tav_fast_count=7", "tav_leave=0"}).options.leave, 0);
  EXPECT_EQ(tavd::parse_options({}).options.mgmt_address, "");
  EXPECT_EQ(tavd::parse_options({"tav_mgmt_address=mgmt0"}).options.mgmt_address, "mgmt0");
  EXPECT_EQ(tavd::parse_options({}).options.max_neighbours, 0) << "by default the bound follows the interfaces";
}

// "tavd.NAME = VALUE" lines: each checked as the command line checks its option, kept
// apart from the module's settings, and put ahead of the command line so that it wins.
TEST(TavdConfig, DaemonOptionsComeFromTheFileAndYieldToTheCommandLine) {
  struct Case {
    const char* line;
    const char* argument;  // null: the line is the file's error
  } cases[] = {
      {"tavd.metrics_listen = 127.0.0.1:9464", "--metrics-listen=127.0.0.1:9464"},
      {"tavd.metrics_listen=[::1]:9464", "--metrics-listen=[::1]:9464"},
      {"tavd.metrics_web_config = /etc/tav/web.yml", "--metrics-web-config=/etc/tav/web.yml"},
      {"tavd.snapshot_memory = 64", "--snapshot-memory=64"},
      {"tavd.receive_threads = 4", "--receive-threads=4"},
      {"tavd.state = /var/lib/tav/state", "--state=/var/lib/tav/state"},
      {"tavd.tav_max_neighbours = 1024", "tav_max_neighbours=1024"},
      {"tavd.tav_leave = 0", "tav_leave=0"},
      {"tavd.tav_mgmt_address = mgmt0", "tav_mgmt_address=mgmt0"},
      {"tavd.metrics_listen = 127.0.0.1", nullptr},
      {"tavd.snapshot_memory = 0", nullptr},
      {"tavd.tav_max_neighbours = many", nullptr},
      {"tavd.metrics_web_config =", nullptr},
      {"tavd.root = /tmp", nullptr},      // names the files: the command line's only
      {"tavd.stats = 1", nullptr},        // a flag
      {"tavd.metrics-listen = 127.0.0.1:9464", nullptr},
      {"-tavd.receive_threads = 4", nullptr},
  };
  for (const auto& c : cases) {
    const tavd::Config config = tavd::parse_config(std::string("net.tav.tav_timer = 5\n") + c.line);
    if (!c.argument) {
      ASSERT_TRUE(config.error) << c.line;
      EXPECT_EQ(config.error->line, 2) << c.line;
      continue;
    }
    ASSERT_FALSE(config.error) << c.line << ": " << config.error->message;
    ASSERT_EQ(config.daemon_options.size(), 1u) << c.line;
    EXPECT_EQ(config.daemon_options[0].argument, c.argument);
    EXPECT_EQ(config.daemon_options[0].line, 2);
    EXPECT_EQ(config.settings.size(), 1u) << c.line;
  }
  const tavd::Config config = tavd::parse_config(
      "tavd.metrics_listen = 127.0.0.1:9464\ntavd.snapshot_memory = 64\ntavd.tav_max_neighbours = 1024\n");
  ASSERT_FALSE(config.error);
  const auto parsed =
      tavd::parse_options(tavd::with_daemon_options(config, {"--metrics-listen", "[::1]:1", "--config", "/c"}));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(*parsed.options.metrics_listen, "[::1]:1");
  EXPECT_EQ(parsed.options.snapshot_memory_mib, 64u);
  EXPECT_EQ(parsed.options.max_neighbours, 1024);
}

}  // namespace

// A "-" line may name a setting that does not exist; a plain one may not.
TEST(TavdConfig, OnlyADashLineMayNameNoSetting) {
  const tavd::Config dashed = tavd::parse_config("-net.tav.tav_nosuch = 1\n");
  EXPECT_FALSE(dashed.error);
  const tavd::Config plain = tavd::parse_config("net.tav.tav_nosuch = 1\n");
  ASSERT_TRUE(plain.error);
  EXPECT_EQ(plain.error->message, "net.tav.tav_nosuch: no such setting");
}

// The service manager's descriptors by name, only when the variables are this process's.
TEST(TavdOptions, FuseDescriptorByTheNameTheServiceManagerPasses) {
  setenv("LISTEN_FDS", "2", 1);
  setenv("LISTEN_FDNAMES", "metrics:fuse", 1);
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  EXPECT_EQ(tavd::parse_options({"--fuse-fd", "fuse"}).options.fuse_fd, 4);
  EXPECT_EQ(tavd::passed_descriptor("metrics"), 3);
  EXPECT_EQ(tavd::passed_descriptor("other"), -1);
  setenv("LISTEN_PID", std::to_string(getpid() + 1).c_str(), 1);  // inherited from another
  EXPECT_EQ(tavd::passed_descriptor("fuse"), -1);
  EXPECT_FALSE(tavd::parse_options({"--fuse-fd", "fuse"}).error.empty());
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  unsetenv("LISTEN_PID");
}
