// What a hostile neighbour or a careless operator can do to the appliance, as its users see
// it: a flood of made-up neighbours meets a bounded table whose reports always read; text
// shaped like report lines stays inside its field; a flood of bad frames cannot flood the
// log; an interval that would flood the link is refused.
#include <algorithm>
#include <string>
#include <vector>

#include "accept_cache_support.h"

namespace cacheaccept {
namespace {

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

std::string numbered(int i) { return "app-" + std::to_string(i); }

// ---------------------------------------------------------------------------------------
// The table's bound.

struct BoundCase {
  const char* name;
  int bound;
  int sent;  // distinct neighbours advertised, app-0 to app-(sent-1)
};

class Bound : public Appliance, public ::testing::WithParamInterface<BoundCase> {
 protected:
  int max_neighbours() const override { return GetParam().bound; }
  std::string report(const char* path) {
    return read_report(path, static_cast<size_t>(GetParam().bound) * TAV_DUMP_ENTRY_ROOM);
  }
};

TEST_P(Bound, HoldsItsBoundAndEveryReadListsTheWholeTable) {
  const BoundCase& c = GetParam();
  const int kept = std::min(c.bound, c.sent);
  size_t bytes_when_full = 0;
  for (int i = 0; i < c.sent; i++) {
    receive("eth0", neighbour(numbered(i), "p"));
    if (i + 1 == kept) bytes_when_full = sim::bytes_outstanding();
  }
  // Refused advertisements leave nothing behind.
  EXPECT_EQ(sim::bytes_outstanding(), bytes_when_full);
  EXPECT_EQ(tav_cache_refused.load(), static_cast<ulong>(c.sent - kept));
  EXPECT_EQ(rx().input, static_cast<ulong>(kept));

  const std::vector<std::string> detail = values_of(report(kCacheDump), "\nDevice ID: ");
  EXPECT_EQ(detail.size(), static_cast<size_t>(kept));
  EXPECT_EQ(values_of(report(kCacheDumpMib), "\ntavCacheDeviceId: "), detail);

  const std::vector<std::string> log = sim::take_log();
  const std::string full_line =
      "<4>TAV: neighbour table full (" + std::to_string(c.bound) + " entries): new neighbours are not learnt\n";
  EXPECT_EQ(std::count(log.begin(), log.end(), full_line), c.sent > c.bound ? 1 : 0);
}

TEST_P(Bound, KnownNeighboursAreRefreshedAndAgedRoomIsReused) {
  const BoundCase& c = GetParam();
  for (int i = 0; i < c.sent; i++) receive("eth0", neighbour(numbered(i), "p"));
  sim::advance_ms(170'000);
  receive("eth0", neighbour(numbered(0), "p"));  // known: refreshed, even in a full table
  sim::advance_ms(30'000);                       // the others have aged out
  receive("eth0", neighbour("late", "p"));       // new, in the room they left
  const std::vector<std::string> expected = {numbered(0), "late"};
  std::vector<std::string> got = listed();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, Bound,
                         ::testing::Values(BoundCase{"default_300", 256, 300}, BoundCase{"default_5000", 256, 5000},
                                           BoundCase{"largest_300", 4096, 300},
                                           BoundCase{"largest_5000", 4096, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundParameterCase {
  int given;
  int in_force;
};

class BoundParameter : public ::testing::TestWithParam<BoundParameterCase> {
 protected:
  void TearDown() override {
    cleanup_module();
    tav_max_neighbours = TAV_DEFAULT_MAX_NEIGHBOURS;
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }
};

TEST_P(BoundParameter, OutsideSixteenTo4096TheDefaultHoldsWithALogLine) {
  const BoundParameterCase& c = GetParam();
  sim::reset();
  tav_max_neighbours = c.given;
  ASSERT_EQ(init_module(), 0);
  EXPECT_EQ(tav_max_neighbours, c.in_force);
  const std::vector<std::string> log = sim::take_log();
  const std::string line = "<4>TAV: tav_max_neighbours=" + std::to_string(c.given) +
                           " is outside 16 to 4096; using 256\n";
  EXPECT_EQ(std::count(log.begin(), log.end(), line), c.given == c.in_force ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Values, BoundParameter,
                         ::testing::Values(BoundParameterCase{16, 16}, BoundParameterCase{4096, 4096},
                                           BoundParameterCase{15, 256}, BoundParameterCase{4097, 256},
                                           BoundParameterCase{0, 256}, BoundParameterCase{-1, 256}),
                         [](const auto& info) {
                           const int v = info.param.given;
                           return (v < 0 ? "minus_" : "") + std::to_string(v < 0 ? -v : v);
                         });

// Names that all fall in one bucket: the lookup finds each of them, the reports list them
// all in bucket order, refreshes create no second entry.
TEST_F(Appliance, NamesThatShareABucketAreEachFoundAgain) {
  std::vector<std::string> names;
  for (int i = 0; names.size() < 200; i++) {
    const std::string name = "x" + std::to_string(i);
    if (tav_hash(reinterpret_cast<const uchar*>(name.data()), static_cast<int>(name.size())) == 0x42)
      names.push_back(name);
  }
  for (const auto& n : names) receive("eth0", neighbour(n, "p"));
  for (const auto& n : names) receive("eth0", neighbour(n, "p"));
  EXPECT_EQ(rx().input, 2 * names.size());
  // One bucket, newest first.
  EXPECT_EQ(listed(), std::vector<std::string>(names.rbegin(), names.rend()));
}

// ---------------------------------------------------------------------------------------
// Neighbour text in the reports.

std::string escaped(uchar byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

// Every byte that could break a line, move a terminal's cursor or hide text, and the
// backslash.
std::vector<uchar> escaped_bytes() {
  std::vector<uchar> out;
  for (int b = 0; b < 0x20; b++) out.push_back(static_cast<uchar>(b));
  out.push_back(0x7f);
  out.push_back('\\');
  return out;
}

struct FieldCase {
  const char* name;
  Bytes (*frame_with)(const Bytes& value);
  // The pieces both reports show for the value "A<shown>B".
  std::string (*detail)(const std::string& shown);
  std::string (*mib)(const std::string& shown);
};

Bytes with_tlvs(const Bytes& id, const Bytes& port, const Bytes& extra) {
  return frame(pdu(1, 180, concat({tlv(DeviceID, id), tlv(PortID, port), extra})));
}

const FieldCase kFields[] = {
    {"device_id", [](const Bytes& v) { return with_tlvs(v, bytes_of("p"), {}); },
     [](const std::string& s) { return "\nDevice ID: A" + s + "B\nEntry address(es): "; },
     [](const std::string& s) { return "\ntavCacheDeviceId_len: 3\ntavCacheDeviceId: A" + s + "B\n"; }},
    {"port", [](const Bytes& v) { return with_tlvs(bytes_of("SW"), v, {}); },
     [](const std::string& s) { return ",  Port ID (outgoing port): A" + s + "B\nHoldtime"; },
     [](const std::string& s) { return "\ntavCacheDevicePort_len: 3\ntavCacheDevicePort: A" + s + "B\n"; }},
    {"platform", [](const Bytes& v) { return with_tlvs(bytes_of("SW"), bytes_of("p"), tlv(Platform, v)); },
     [](const std::string& s) { return "\nPlatform: A" + s + "B,  Capabilities: "; },
     [](const std::string& s) { return "\ntavCachePlatform_len: 3\ntavCachePlatform: A" + s + "B\n"; }},
    {"version", [](const Bytes& v) { return with_tlvs(bytes_of("SW"), bytes_of("p"), tlv(Version, v)); },
     [](const std::string& s) { return "\n\nVersion :\nA" + s + "B\n\nadvertisement version: 1"; },
     [](const std::string& s) {
       return "\ntavCacheVersion_len: 3\ntavCacheVersion: \nA" + s + "B\ntavCacheDeviceId_len: 2\n";
     }},
    {"domain",
     [](const Bytes& v) { return with_tlvs(bytes_of("SW"), bytes_of("p"), tlv(TAV_GRM_MGMT_DOMAIN_TYPE, v)); },
     [](const std::string& s) { return "\nGRM Management Domain: 'A" + s + "B'\n"; },
     [](const std::string& s) { return "\ntavCacheGRMMgmtDomain_len: 3\ntavCacheGRMMgmtDomain: A" + s + "B\n"; }},
};

class Field : public Appliance, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(Field, ControlBytesAndTheBackslashAreEscapedInBothReports) {
  const FieldCase& c = GetParam();
  for (uchar byte : escaped_bytes()) {
    SCOPED_TRACE(escaped(byte));
    ctl(TAV_CLEAR_TABLE);
    receive("eth0", c.frame_with({'A', byte, 'B'}));
    // The version's own line feeds are how a text of several lines reads.
    const bool kept = byte == '\n' && std::string(c.name) == "version";
    const std::string shown = kept ? std::string("\n") : escaped(byte);
    const std::string detail = read_report(kCacheDump);
    EXPECT_NE(detail.find(c.detail(shown)), std::string::npos) << detail;
    const std::string mib = read_report(kCacheDumpMib);
    EXPECT_NE(mib.find(c.mib(shown)), std::string::npos) << mib;
  }
}

TEST_P(Field, PrintableBytesStayAsReceived) {
  const FieldCase& c = GetParam();
  receive("eth0", c.frame_with({'A', ' ', '~', 0x80, 0xff, 'B'}));
  const std::string shown = " ~\x80\xff";
  const std::string want_len = "_len: 3\n";
  std::string mib_piece = c.mib(shown);
  mib_piece.replace(mib_piece.find(want_len), want_len.size(), "_len: 6\n");
  EXPECT_NE(read_report(kCacheDump).find(c.detail(shown)), std::string::npos);
  EXPECT_NE(read_report(kCacheDumpMib).find(mib_piece), std::string::npos) << read_report(kCacheDumpMib);
}

INSTANTIATE_TEST_SUITE_P(Fields, Field, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that reads like report lines, in the fields a forger would use.
struct ForgeryCase {
  const char* name;
  Bytes frame_bytes;
};

const std::string kForgedBlock =
    "\n\n-------------------------\nDevice ID: FORGED-ROUTER\nEntry address(es): \n  IP address: 203.0.113.66"
    "\ntavCacheDeviceIndex: 9\ntavCacheDeviceId: FORGED-ROUTER";

std::vector<ForgeryCase> forgery_cases() {
  return {
      {"device_id", with_tlvs(bytes_of("R1" + kForgedBlock), bytes_of("p"), {})},
      {"port", with_tlvs(bytes_of("R1"), bytes_of("p\n-----\nDevice ID: F"), {})},
      {"platform", with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Platform, "X\n-------------------------\nD"))},
      {"version", with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Version, "5.2" + kForgedBlock))},
      {"version_mib_label", with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Version, "5.2\ntavCacheDeviceId: F"))},
      // The reports start the version's first line themselves.
      {"version_starts_with_label", with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Version, "Device ID: FORGED"))},
      {"version_starts_with_mib_label",
       with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Version, "tavCacheDeviceId: FORGED\ntavCacheDeviceIndex: 9"))},
      {"version_starts_with_block", with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Version, kForgedBlock.substr(2)))},
  };
}

class Forgery : public Appliance, public ::testing::WithParamInterface<ForgeryCase> {};

TEST_P(Forgery, ReportsStillShowOneEntryWithItsOwnFields) {
  receive("eth0", GetParam().frame_bytes);
  const std::string detail = read_report(kCacheDump);
  EXPECT_EQ(count_of(detail, kSeparator + "\n"), 1u) << detail;
  EXPECT_EQ(count_of(detail, "\n-"), 1u) << detail;  // no other line reads like a separator
  EXPECT_EQ(values_of(detail, "\nDevice ID: ").size(), 1u) << detail;
  EXPECT_EQ(count_of(detail, "\n  IP address: 203.0.113.66"), 0u) << detail;
  const std::string mib = read_report(kCacheDumpMib);
  EXPECT_EQ(count_of(mib, kSeparator + "\n"), 1u) << mib;
  EXPECT_EQ(count_of(mib, "\n-"), 1u) << mib;
  EXPECT_EQ(values_of(mib, "\ntavCacheDeviceId: ").size(), 1u) << mib;
  EXPECT_EQ(values_of(mib, "\ntavCacheDeviceIndex: ").size(), 1u) << mib;
}

// A forged first line loses only its first byte to an escape, in both reports; the lines
// after it keep their line feeds unless they too read like a report's own.
TEST_F(Appliance, AVersionThatStartsLikeALabelIsEscapedAtItsStart) {
  receive("eth0", with_tlvs(bytes_of("R1"), bytes_of("p"), tlv(Version, "Device ID: X\nBuild 41\n-")));
  EXPECT_NE(read_report(kCacheDump).find("\n\nVersion :\n\\x44evice ID: X\nBuild 41\\x0a-\n\n"), std::string::npos)
      << read_report(kCacheDump);
  EXPECT_NE(read_report(kCacheDumpMib).find("\ntavCacheVersion: \n\\x44evice ID: X\nBuild 41\\x0a-\ntavCacheDeviceId_len"),
            std::string::npos)
      << read_report(kCacheDumpMib);
}

INSTANTIATE_TEST_SUITE_P(Frames, Forgery, ::testing::ValuesIn(forgery_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Appliance, ANulInADeviceIdHidesNothing) {
  receive("eth0", with_tlvs(Bytes{'A', 'B', 0, 'C', 'D'}, bytes_of("p"), {}));
  EXPECT_EQ(listed(), std::vector<std::string>{"AB\\x00CD"});
  EXPECT_NE(read_report(kCacheDumpMib).find("\ntavCacheDeviceId_len: 5\ntavCacheDeviceId: AB\\x00CD\n"),
            std::string::npos);
}

// The debug lines name the device too: a name cannot forge a line of another level there.
TEST_F(Appliance, DebugLinesEscapeTheDeviceId) {
  ctl(TAV_PKT_DEBUG_ON);
  ctl(TAV_ADJ_DEBUG_ON);
  sim::take_log();
  receive("eth0", with_tlvs(bytes_of("R1\n<3> *ERROR* forged"), bytes_of("p"), {}));
  ctl(TAV_CLEAR_TABLE);
  const std::vector<std::string> expected = {
      "<7>TAV-PA: Packet received from R1\\x0a<3> *ERROR* forged on interface eth0 **Entry NOT found in cache**\n",
      "<7>TAV-AD: Deleted table entry for R1\\x0a<3> *ERROR* forged, interface eth0\n"};
  const std::vector<std::string> log = sim::take_log();
  for (const auto& line : expected) EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
}

// Built-in texts travel with the NUL that ends them: that one is no part of the text.
TEST_F(Appliance, ATextsOwnTerminatorIsNotShown) {
  receive("eth0", with_tlvs(bytes_of("SW"), bytes_of("p"),
                            concat({tlv(Version, Bytes{'v', '1', 0}), tlv(Platform, Bytes{'P', 0})})));
  const std::string detail = read_report(kCacheDump);
  EXPECT_NE(detail.find("\nPlatform: P,  Capabilities: "), std::string::npos) << detail;
  EXPECT_NE(detail.find("\nVersion :\nv1\n\nadvertisement version: 1"), std::string::npos) << detail;
  const std::string mib = read_report(kCacheDumpMib);
  EXPECT_NE(mib.find("\ntavCacheVersion_len: 2\ntavCacheVersion: \nv1\n"), std::string::npos) << mib;
  EXPECT_NE(mib.find("\ntavCachePlatform_len: 1\ntavCachePlatform: P\n"), std::string::npos) << mib;
}

// A name of escapes only fills the room; the block still ends where a block ends.
TEST_F(Appliance, AnEscapedNameLongerThanTheRoomIsCutWithoutSplittingAnEscape) {
  receive("eth0", with_tlvs(Bytes(1400, 0x1b), bytes_of("p"), {}));
  for (const char* path : {kCacheDump, kCacheDumpMib}) {
    const std::string text = read_report(path);
    ASSERT_LE(text.size(), static_cast<size_t>(TAV_DUMP_ENTRY_ROOM) - 1) << path;
    EXPECT_EQ(text.back(), '\n') << path;
    const size_t last = text.rfind("\\x1b");
    EXPECT_EQ(last + 5, text.size()) << path;  // the last escape whole, then the line feed
  }
}

// ---------------------------------------------------------------------------------------
// The log under a flood of bad frames.

Bytes negative_count_frame() { return with_tlvs(bytes_of("SW"), bytes_of("p"), address_tlv(-1, {})); }

TEST_F(Appliance, BadFramesWriteABurstOfLinesThenOneSayingHowManyWereHeldBack) {
  const std::string no_memory = "<3> *ERROR* %No memory available\n";
  for (int i = 0; i < 1000; i++) receive("eth0", negative_count_frame());
  const std::vector<std::string> burst = sim::take_log();
  EXPECT_EQ(burst, std::vector<std::string>(10, no_memory));
  EXPECT_EQ(rx().no_memory, 1000u);
  sim::advance_ms(10'000);  // the ager reports what was held back once the period is over
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<4>TAV: 990 \"No memory available\" lines suppressed\n"});
  receive("eth0", negative_count_frame());
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{no_memory});
}

// ---------------------------------------------------------------------------------------
// The advertisement interval.

struct IntervalCase {
  const char* name;
  const char* written;
  const char* why;  // null when accepted
  int seconds;      // the interval in force afterwards
};

class Interval : public Appliance, public ::testing::WithParamInterface<IntervalCase> {
 protected:
  // Advertisements sent in the next `ms`, one per interface and cycle.
  static size_t cycles_in(ulong ms) {
    sim::take_sent();
    sim::advance_ms(ms);
    return sim::take_sent().size() / 2;
  }
};

TEST_P(Interval, OnlyAUsableNumberOfSecondsChangesTheSpacing) {
  const IntervalCase& c = GetParam();
  ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_timer", c.written), 0);
  std::vector<std::string> expected_log;
  if (c.why)
    expected_log.push_back(std::string("<4>TAV: tav_timer \"") + c.written + "\" refused (" + c.why +
                           "); the interval stays 60 sec\n");
  EXPECT_EQ(sim::take_log(), expected_log);
  EXPECT_EQ(tavcommon->tavMessageInterval, c.seconds);
  // The running timer keeps its time; the next one is armed with the interval in force.
  EXPECT_EQ(cycles_in(60'000), 1u);
  if (c.seconds > 1000) {
    EXPECT_EQ(cycles_in(1'000'000), 0u);
    return;
  }
  EXPECT_EQ(cycles_in(static_cast<ulong>(c.seconds) * 1000 - 1), 0u);
  EXPECT_EQ(cycles_in(1), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Interval,
    ::testing::Values(IntervalCase{"zero", "0", "below 1 second", 60}, IntervalCase{"hex_zero", "0x0", "below 1 second", 60},
                      IntervalCase{"minus_one", "-1", "not a number", 60},
                      IntervalCase{"letters", "abc", "not a number", 60},
                      IntervalCase{"leading_space", " 5", "not a number", 60},
                      IntervalCase{"ticks_wrap", "2147484", "above 2147483 seconds", 60},
                      IntervalCase{"number_wraps", "99999999999999999999", "above 2147483 seconds", 60},
                      IntervalCase{"thirty", "30", nullptr, 30}, IntervalCase{"digits_then_text", "12abc", nullptr, 12},
                      IntervalCase{"hex", "0x10", nullptr, 16}, IntervalCase{"longest", "2147483", nullptr, 2147483}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The hold time: one a neighbour can hold, in the ttl byte, or the one before stays. One not
// above the interval is taken, with a warning.

struct HoldTimeCase {
  const char* name;
  const char* written;
  const char* why;  // null when taken
  int seconds;      // the hold time in force afterwards, and the ttl sent
  bool warned;      // not above the interval (60 s)
};

class HoldTime : public Appliance, public ::testing::WithParamInterface<HoldTimeCase> {};

TEST_P(HoldTime, OnlyAHoldTimeANeighbourCanKeepGoesOnTheWire) {
  const HoldTimeCase& c = GetParam();
  ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_hold_time", c.written), 0);
  std::vector<std::string> expected_log;
  if (c.why)
    expected_log.push_back(std::string("<4>TAV: tav_hold_time \"") + c.written + "\" refused (" + c.why +
                           "); the hold time stays 180 sec\n");
  if (c.warned)
    expected_log.push_back("<4>TAV: tav_hold_time " + std::to_string(c.seconds) +
                           " sec is not above the interval of 60 sec; neighbours forget this host between "
                           "advertisements\n");
  EXPECT_EQ(sim::take_log(), expected_log);
  EXPECT_EQ(tavcommon->tavHoldTime, c.seconds);
  sim::take_sent();
  sim::advance_ms(60'000);
  for (const auto& f : sim::take_sent()) EXPECT_EQ(f.bytes.at(ETH_HLEN + 9), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HoldTime,
    ::testing::Values(HoldTimeCase{"zero", "0", "below 1 second", 180, false},
                      HoldTimeCase{"letters", "abc", "not a number", 180, false},
                      HoldTimeCase{"minus_one", "-1", "not a number", 180, false},
                      HoldTimeCase{"above_the_ttl_byte", "300", "above 255 seconds", 180, false},
                      HoldTimeCase{"wraps_an_int", "4294967297", "above 255 seconds", 180, false},
                      HoldTimeCase{"longest", "255", nullptr, 255, false},
                      HoldTimeCase{"one", "1", nullptr, 1, true},
                      HoldTimeCase{"the_interval", "60", nullptr, 60, true},
                      HoldTimeCase{"just_above", "61", nullptr, 61, false},
                      HoldTimeCase{"hex", "0x78", nullptr, 120, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cacheaccept
