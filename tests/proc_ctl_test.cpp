// The control command file: commands 0 to 9, what the file takes of a write, and its help
// text.
#include <algorithm>
#include <cstring>

#include "proc_support.h"
#include "support/tav_frames.h"
#include "support/case_label.h"

namespace {

using namespace proctest;

const std::string kCtl = kNet + "ctl_cmd";
const std::string kHelp =
    "*** This is the entry point for TAV control.  You can write a TAV command to it. ***\n";

class Control : public LoadedModule {
 protected:
  // Switches the protocol on and learns one neighbour on eth0.
  void learn_a_neighbour() {
    accept_platform();
    write_setting("tav_global_run", "1");
    ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("peer-1", "Gi0/1")));
    ASSERT_EQ(entries(), 1);
  }
  static int entries() {
    spin_guard_irqsave guard(&tav_cache_table_lock);
    return tav_cache_entries;
  }
  static void set_all_counters(ulong value) {
    for (auto& counter : tavtraffic) counter = value;
  }
  static bool all_counters(ulong value) {
    for (const auto& counter : tavtraffic)
      if (counter != value) return false;
    return true;
  }
};

struct FlagCase {
  const char* written;
  std::atomic<boolean> tav_common::*flag;
  boolean value;
};

class DebugCommand : public Control, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(DebugCommand, SetsItsFlag) {
  const auto& c = GetParam();
  tavcommon->*c.flag = !c.value;
  EXPECT_EQ(sim::write_file(kCtl, c.written), static_cast<long>(std::min<size_t>(std::strlen(c.written), 5)));
  EXPECT_EQ(tavcommon->*c.flag, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DebugCommand,
    ::testing::Values(FlagCase{"0", &tav_common::tav_pkt_debug, 1},
                      FlagCase{"1", &tav_common::tav_pkt_debug, 0},
                      FlagCase{"2", &tav_common::tav_event_debug, 1},
                      FlagCase{"3", &tav_common::tav_event_debug, 0},
                      FlagCase{"4", &tav_common::tav_adj_debug, 1},
                      FlagCase{"5\n", &tav_common::tav_adj_debug, 0},
                      FlagCase{"0x6", &tav_common::tav_ip_debug, 1},
                      FlagCase{"07", &tav_common::tav_ip_debug, 0}),
    [](const auto& info) { return tavtest::case_label(info.param.written, info.index); });

// No digit first: no command number, so nothing runs (it would read as command 0).
class NoCommand : public Control, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoCommand, IsRefusedAndChangesNothing) {
  tavcommon->tav_pkt_debug = 0;
  learn_a_neighbour();
  EXPECT_EQ(sim::write_file(kCtl, GetParam()), -EINVAL);
  EXPECT_EQ(tavcommon->tav_pkt_debug, 0);
  EXPECT_EQ(tav_cache_entries, 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, NoCommand, ::testing::Values("x", " 3", "-3", "help", "\n", ""),
                         [](const auto& info) { return tavtest::case_label(info.param, info.index); });

TEST_F(Control, EightClearsTheTable) {
  learn_a_neighbour();
  EXPECT_EQ(sim::write_file(kCtl, "8\n"), 2);
  EXPECT_EQ(entries(), 0);
}

TEST_F(Control, OctalTenIsEight) {
  learn_a_neighbour();
  sim::write_file(kCtl, "010");
  EXPECT_EQ(entries(), 0);
}

TEST_F(Control, NineZeroesEveryCounter) {
  for (const char* written : {"9", "0x9"}) {
    set_all_counters(7);
    sim::write_file(kCtl, written);
    EXPECT_TRUE(all_counters(0)) << written;
  }
}

struct IgnoredCase {
  const char* written;
  long taken;
};

class IgnoredCommand : public Control, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredCommand, ChangesNothing) {
  learn_a_neighbour();
  set_all_counters(3);
  tavcommon->tav_pkt_debug = 0;
  EXPECT_EQ(sim::write_file(kCtl, GetParam().written), GetParam().taken);
  EXPECT_EQ(entries(), 1);
  EXPECT_TRUE(all_counters(3));
  EXPECT_EQ(tavcommon->tav_pkt_debug, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, IgnoredCommand,
                         ::testing::Values(IgnoredCase{"10", 2}, IgnoredCase{"12345", 5},
                                           // Only five bytes are taken and parsed.
                                           IgnoredCase{"123458", 5}, IgnoredCase{"4294967304", 5}),
    [](const auto& info) { return tavtest::case_label(info.param.written, info.index); });

TEST_F(Control, RestOfALongWriteIsAWriteOfItsOwn) {
  set_all_counters(3);
  EXPECT_EQ(sim::write_file(kCtl, "100009"), 5);  // 10000: no command
  EXPECT_TRUE(all_counters(3));
  EXPECT_EQ(sim::write_file(kCtl, "9"), 1);  // the writer sends the rest
  EXPECT_TRUE(all_counters(0));
}

TEST_F(Control, UnreadableWriteGivesEfaultAndDoesNothing) {
  tavcommon->tav_pkt_debug = 0;
  sim::fail_copy_after(0);
  EXPECT_EQ(sim::write_file(kCtl, "0"), -EFAULT);
  sim::clear_faults();
  EXPECT_EQ(tavcommon->tav_pkt_debug, 0);
}

TEST_F(Control, OtherUsersMayReadButNotCommand) {
  tavcommon->tav_pkt_debug = 0;
  EXPECT_EQ(sim::write_file(kCtl, "0", kUser), -EACCES);
  EXPECT_EQ(tavcommon->tav_pkt_debug, 0);
  EXPECT_EQ(sim::read_file(kCtl, 0, 4096, kUser).data, kHelp);
}

// ---------------------------------------------------------------------------------------
// Reading.

TEST_F(Control, HelpTextOnceThenTheEnd) {
  const auto first = sim::read_file(kCtl, 0, 4096);
  EXPECT_EQ(first.status, 85);
  EXPECT_EQ(first.data, kHelp);
  EXPECT_EQ(sim::read_file(kCtl, 85, 4096).status, 0);
  // A second cat starts at 0 again.
  EXPECT_EQ(sim::read_file(kCtl, 0, 4096).data, kHelp);
}

TEST_F(Control, SmallReaderGetsTheBeginningThenTheEnd) {
  EXPECT_EQ(sim::read_file(kCtl, 0, 10).data, kHelp.substr(0, 10));
  EXPECT_EQ(sim::read_file(kCtl, 10, 10).status, 0);
  EXPECT_EQ(sim::read_file(kCtl, 10, 10).data, kHelp.substr(10, 10));
}

TEST_F(Control, ReadPastTheTextGivesNothing) {
  for (loff_t pos : {85, 86, 4096, -1}) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(sim::read_file(kCtl, pos, 4096).status, 0);
    EXPECT_EQ(sim::read_file(kCtl, pos, 4096).status, 0);
  }
}

TEST_F(Control, FailedDeliveryLeavesTheTextDue) {
  sim::fail_copy_after(0);
  EXPECT_EQ(sim::read_file(kCtl, 0, 4096).status, -EFAULT);
  sim::clear_faults();
  EXPECT_EQ(sim::read_file(kCtl, 0, 4096).data, kHelp);
}

}  // namespace
