// The neighbour table across a restart: an image taken before the module stops gives the
// next start the same reports, less the time that passed; a bad image gives nothing and
// one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/case_label.h"
#include "support/module_fixture.h"
#include "support/tav_frames.h"
#include "tav_state.h"

namespace {

using tavtest::Bytes;
using tavtest::concat;
using tavtest::tlv;

class StateTest : public tavtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    sim::add_interface({.name = "eth1", .ipv4 = "192.0.2.2"});
    start();
  }

  void start() {
    load();
    set_texts("appliance", nullptr, nullptr, "PLAT-X");
  }

  void restart(ulong pause_ms = 0) {
    unload();
    sim::advance_ms(pause_ms);
    start();
  }

  void restart_with(const Bytes& image, ulong pause_ms = 0) {
    restart(pause_ms);
    restored_ = tav_state_restore(image);
    switch_on();
  }

  // Restores the image; the one line that says what came of it.
  std::string restore_saying(const Bytes& image) {
    sim::take_log();
    restored_ = tav_state_restore(image);
    const std::vector<std::string> log = sim::take_log();
    return log.size() == 1 ? log[0] : std::to_string(log.size()) + " lines";
  }

  static Bytes save() {
    tav_state_image image;
    EXPECT_EQ(tav_state_save(&image), 0);
    Bytes bytes(image.data, image.data + image.len);
    kfree(image.data);
    return bytes;
  }

  static std::string read(const char* report) {
    return sim::read_file(std::string("/proc/net/tav/") + report, 0, 1 << 20).data;
  }

  static void receive(const char* itf, const Bytes& frame) { sim::receive(itf, frame); }

  int restored_ = 0;
};

// The detail report with the seconds left taken out, and those seconds in order.
std::string without_seconds(const std::string& report, std::vector<long>* seconds = nullptr) {
  static const std::regex holdtime("Holdtime : ([0-9]+) sec");
  if (seconds)
    for (std::sregex_iterator it(report.begin(), report.end(), holdtime), end; it != end; ++it)
      seconds->push_back(std::stol((*it)[1]));
  return std::regex_replace(report, holdtime, "Holdtime : _ sec");
}

const Bytes kSourceA = {0x02, 0, 0, 0, 0, 0xa1};
const Bytes kSourceB = {0x02, 0, 0, 0, 0, 0xb2};

// Neighbours with every kind of field, some of it from an earlier advertisement than the
// last (a version text, a version-2 entry that ignored a version-1 advertisement).
void learn_varied_neighbours() {
  using namespace tavtest;
  const Bytes full_extras = concat({hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {1, 2, 3, 4}),
                                    hello_tlv({0x00, 0x00, 0x0c}, 0x0001, {}), tlv(9, "lab"),
                                    tlv(10, Bytes{0x00, 0x0a}), tlv(11, Bytes{0x01})});
  sim::receive("eth0", advertisement("SW-CORE-1", "Ethernet0/3", 180, full_extras, 2));
  sim::receive("eth0", advertisement("SW-CORE-1", "Ethernet0/3", 120, {}, 1));  // ignored: older
  sim::receive("eth1", advertisement("SW-CORE-1", "Ethernet0/3", 150));  // same device number
  sim::receive("eth0", frame(pdu(1, 90,
                                 concat({tlv(DeviceID, "edge\nsw"),
                                         address_tlv({ip_subfield(10, 0, 0, 1),
                                                      clns_subfield({0x49, 0, 1, 0x11, 0x11, 0x22}),
                                                      snap_subfield(0x8137, Bytes(10, 0x5a))}),
                                         tlv(PortID, "Gi1/10"), tlv(Version, "v1")})),
                           kSourceA));
  // The same neighbour's shorter port and no version: the earlier text stays.
  sim::receive("eth0", frame(pdu(1, 100, concat({tlv(DeviceID, "edge\nsw"), tlv(PortID, "Gi1/1")})), kSourceB));
  sim::receive("eth1", frame(pdu(1, 60, concat({tlv(DeviceID, Bytes{'n', 0, 'u', 'l'}), tlv(Platform, "P\x01")}))));
}

TEST_F(StateTest, RoundTripGivesTheSameReportsLessTheTimeThatPassed) {
  switch_on();
  learn_varied_neighbours();
  sim::advance_ms(12'300);
  std::vector<long> seconds_before;
  const std::string detail = without_seconds(read("cache_dump"), &seconds_before);
  const std::string mib = read("cache_dump_mib");
  ASSERT_EQ(tav_cache_entries, 4);
  const Bytes image = save();

  restart_with(image, 7'000);

  EXPECT_EQ(restored_, 4);
  std::vector<long> seconds_after;
  EXPECT_EQ(without_seconds(read("cache_dump"), &seconds_after), detail);
  EXPECT_EQ(read("cache_dump_mib"), mib);
  ASSERT_EQ(seconds_after.size(), seconds_before.size());
  for (size_t i = 0; i < seconds_before.size(); i++) {
    EXPECT_LE(seconds_after[i], seconds_before[i] - 6) << i;
    EXPECT_GE(seconds_after[i], seconds_before[i] - 8) << i;
  }
  // Restoring is no input: the receive side's counters start from 0.
  for (tav_traffic_index i : {TRAFFIC_INPUT, TRAFFIC_V1_INPUT, TRAFFIC_V2_INPUT, TRAFFIC_INVALID_PACKET,
                              TRAFFIC_NO_MEMORY, TRAFFIC_HDR_SYNTAX, TRAFFIC_CHKSUM_ERR})
    EXPECT_EQ(tavtraffic[i].load(), 0u) << "counter " << i;
}

TEST_F(StateTest, RestoredEntriesBehaveAsLearntOnes) {
  switch_on();
  learn_varied_neighbours();
  restart_with(save(), 1'000);
  ASSERT_EQ(restored_, 4);
  // A refresh finds the restored entry; a new neighbour takes the next device number.
  sim::receive("eth0", tavtest::advertisement("SW-CORE-1", "Ethernet0/3", 200, {}, 2));
  sim::receive("eth0", tavtest::advertisement("NEW-ONE", "p1"));
  EXPECT_EQ(tav_cache_entries, 5);
  const std::string mib = read("cache_dump_mib");
  EXPECT_NE(mib.find("tavCacheDeviceIndex: 4\n"), std::string::npos) << mib;
  EXPECT_NE(read("cache_dump").find("Holdtime : 200 sec"), std::string::npos);
  // A later switch-on clears the table as always.
  disable_tav();
  enable_tav();
  EXPECT_EQ(tav_cache_entries, 0);
}

TEST_F(StateTest, OnlyEntriesStillHeldOnTheirInterfaceComeBack) {
  switch_on();
  sim::receive("eth0", tavtest::advertisement("short", "p", 10));
  sim::receive("eth0", tavtest::advertisement("long", "p", 100));
  sim::receive("eth1", tavtest::advertisement("gone-with-eth1", "p", 100));
  const Bytes image = save();
  sim::remove_interface("eth1");
  restart(30'000);
  const std::string line = restore_saying(image);
  EXPECT_EQ(restored_, 1);
  EXPECT_NE(line.find("1 of 3 entries (1 expired, 1 without their interface"), std::string::npos) << line;
  switch_on();
  const std::string report = read("cache_dump");
  EXPECT_NE(report.find("Device ID: long"), std::string::npos);
  EXPECT_NE(report.find("Holdtime : 70 sec"), std::string::npos) << report;
  EXPECT_EQ(report.find("short"), std::string::npos);
}

TEST_F(StateTest, AnEntryThatExpiresAtTheRestartIsStillShownThen) {
  switch_on();
  sim::receive("eth0", tavtest::advertisement("edge", "p", 5));
  restart_with(save(), 5'000);
  EXPECT_EQ(restored_, 1);
  EXPECT_NE(read("cache_dump").find("Holdtime : 0 sec"), std::string::npos);
}

// Offsets in the first entry of an image of one neighbour heard on eth0.
constexpr size_t kEntry = TAV_STATE_HEADER_LEN;
constexpr size_t kTicksLeft = kEntry + 9;
constexpr size_t kDeviceNumber = kEntry + 13;
constexpr size_t kAdVersion = kEntry + 21;
constexpr size_t kDuplex = kEntry + 34;
constexpr size_t kPortLen = kEntry + 36;
constexpr size_t kPlatformLen = kPortLen + 31;
constexpr size_t kDomainReceived = kPlatformLen + 41;
constexpr size_t kNameLen = kDomainReceived + 35;

void put(Bytes& image, size_t at, u64 value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) image[at++] = static_cast<uchar>(value >> (8 * i));
}

// The image with its body's checksum made right again.
Bytes resealed(Bytes image) {
  put(image, 36, tav_state_crc32({image.data() + TAV_STATE_HEADER_LEN, image.size() - TAV_STATE_HEADER_LEN}), 4);
  return image;
}

struct BadImage {
  const char* name;
  Bytes (*make)(Bytes image);
  const char* why;
};

const BadImage kBadImages[] = {
    {"empty", [](Bytes) { return Bytes{}; }, "truncated header"},
    {"header cut", [](Bytes i) { return Bytes(i.begin(), i.begin() + 30); }, "truncated header"},
    {"body cut", [](Bytes i) { return Bytes(i.begin(), i.end() - 1); }, "truncated or overlong"},
    {"bytes added", [](Bytes i) { return concat({i, Bytes{0}}); }, "truncated or overlong"},
    {"other file", [](Bytes i) { i[0] = 'X'; return i; }, "not a state image"},
    {"other format", [](Bytes i) { put(i, 8, TAV_STATE_FORMAT + 1, 2); return i; }, "another format version"},
    {"a byte flipped", [](Bytes i) { i[kNameLen + 5] ^= 1; return i; }, "checksum mismatch"},
    {"saved later than now", [](Bytes i) { put(i, 16, 1ul << 40, 8); return i; }, "another boot"},
    {"too many entries", [](Bytes i) { put(i, 12, 5000, 4); return i; }, "more entries than any"},
    {"one entry more than held", [](Bytes i) { put(i, 12, 2, 4); return i; }, "holds what no advertisement"},
    {"hold time past the ttl byte",
     [](Bytes i) { put(i, kTicksLeft, 256 * HZ, 4); return resealed(i); }, "holds what no advertisement"},
    {"device number 0", [](Bytes i) { put(i, kDeviceNumber, 0, 8); return resealed(i); }, "holds what"},
    {"device number not yet given",
     [](Bytes i) { put(i, kDeviceNumber, 99, 8); return resealed(i); }, "holds what"},
    {"version 3", [](Bytes i) { i[kAdVersion] = 3; return resealed(i); }, "holds what"},
    {"duplex 9", [](Bytes i) { put(i, kDuplex, 9, 2); return resealed(i); }, "holds what"},
    {"port longer than its field", [](Bytes i) { i[kPortLen] = 30; return resealed(i); }, "holds what"},
    {"port without its NUL", [](Bytes i) { i[kPortLen] = 0; return resealed(i); }, "holds what"},
    {"platform past its room", [](Bytes i) { i[kPlatformLen] = 40; return resealed(i); }, "holds what"},
    {"domain flag 2", [](Bytes i) { i[kDomainReceived] = 2; return resealed(i); }, "holds what"},
    {"interface name cut by the image's end",
     [](Bytes i) {
       Bytes cut(i.begin(), i.begin() + kEntry + 3);  // the name's length and 2 of its 4 bytes
       put(cut, 32, 3, 4);
       return resealed(cut);
     },
     "holds what"},
    {"name longer than the image",
     [](Bytes i) { put(i, kNameLen, 60000, 4); return resealed(i); }, "holds what"},
    {"name longer than a TLV", [](Bytes i) { put(i, kNameLen, 70000, 4); return resealed(i); }, "holds what"},
    {"IPv4 record of 2 bytes",
     [](Bytes i) {
       // The address list of the entry: present, 1 record, 6 bytes, type 1 length 4.
       const Bytes record = {1, 0, 0, 0, 1, 0, 0, 0, 6, 1, 4};
       auto at = std::search(i.begin() + kNameLen, i.end(), record.begin(), record.end());
       at[10] = 2;
       return resealed(i);
     },
     "holds what"},
    {"hello payload past its room",
     [](Bytes i) {
       // The last hello (no payload) claims 28 bytes.
       i[i.size() - 1] = 28;
       return resealed(i);
     },
     "holds what"},
};

class BadImageTest : public StateTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(BadImageTest, IsIgnoredWithOneLine) {
  switch_on();
  sim::receive("eth0", tavtest::advertisement("SW-CORE-1", "Ethernet0/3", 180,
                                              tavtest::hello_tlv({1, 2, 3}, 7, {})));
  const Bytes image = GetParam().make(save());
  restart();
  const std::string line = restore_saying(image);
  EXPECT_LT(restored_, 0);
  EXPECT_NE(line.find("<4>TAV: neighbour state ignored: "), std::string::npos) << line;
  EXPECT_NE(line.find(GetParam().why), std::string::npos) << line;
  EXPECT_EQ(tav_cache_entries, 0);
  switch_on();
  EXPECT_EQ(read("cache_dump"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadImageTest, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return tavtest::case_label(info.param.name, info.index); });

TEST_F(StateTest, AnImageOlderThanAnyHoldTimeIsIgnored) {
  switch_on();
  sim::receive("eth0", tavtest::advertisement("edge", "p", 255));
  const Bytes image = save();
  restart(256'000);
  const std::string line = restore_saying(image);
  EXPECT_LT(restored_, 0);
  EXPECT_NE(line.find("too old"), std::string::npos) << line;
}

TEST_F(StateTest, AnImageIsNotMergedIntoATableInUse) {
  switch_on();
  sim::receive("eth0", tavtest::advertisement("edge", "p"));
  const std::string line = restore_saying(save());
  EXPECT_LT(restored_, 0);
  EXPECT_NE(line.find("the table is not empty"), std::string::npos) << line;
  EXPECT_EQ(tav_cache_entries, 1);
}

TEST_F(StateTest, LackOfMemoryLeavesWhatWasRestoredAndNoLeak) {
  switch_on();
  for (const char* name : {"a", "b", "c", "d"}) sim::receive("eth0", tavtest::advertisement(name, "p"));
  const Bytes image = save();
  restart();
  for (int n = 0; n < 40; n++) {
    sim::fail_alloc_after(n);
    const int restored = tav_state_restore(image);
    sim::clear_faults();
    EXPECT_GE(restored, 0);
    EXPECT_EQ(restored, tav_cache_entries);
    tav_clear_table();
  }
  sim::fail_alloc_after(0);
  tav_state_image none;
  EXPECT_EQ(tav_state_save(&none), -ENOMEM);
  sim::clear_faults();
}

}  // namespace
