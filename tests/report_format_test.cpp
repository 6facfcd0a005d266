// The two per-neighbour formats: their pieces on hand-filled entries, and the bound of one
// entry's room on the largest entries a neighbour can make us store.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "report_entries.h"
#include "report_texts.h"

namespace reporttest {
namespace {

class FormatTest : public HandFilledTable {};

TEST(ReportTexts, HaveTheirPublishedLengths) {
  EXPECT_EQ(kDetailExample.size(), 461u);
  EXPECT_EQ(kDetailPlainExample.size(), 203u);
  EXPECT_EQ(kMibExample.size(), 694u);
  EXPECT_EQ(kTrafficZero.size(), 249u);
}

struct PieceCase {
  const char* name;
  std::function<void(tav_cache_type*)> change;
  std::string expected_piece;  // "" : the entry is not shown
  std::string absent_piece = "";
};

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += piece;
  return s;
}

const PieceCase kDetailCases[] = {
    {"expired one tick ago", [](auto* e) { e->expiration_time = sim::now() - 1; }, ""},
    {"expires now", [](auto* e) { e->expiration_time = sim::now(); }, "\nHoldtime : 0 sec\n"},
    {"no device id", [](auto* e) { kfree(e->entry_name); e->entry_name = nullptr; }, ""},
    {"all capabilities", [](auto* e) { e->capabilities = 0x7f; },
     ",  Capabilities: Router Trans-Bridge Source-Route-Bridge Switch Host IGMP Repeater \nInterface"},
    {"unknown capability", [](auto* e) { e->capabilities = 0x80; }, "PLAT-A1,  Capabilities: \nInterface"},
    {"clns of 3 bytes", [](auto* e) { set_addresses(e, {clns_record({1, 2, 3})}); },
     "\nEntry address(es): \n  CLNS address: 0203\nPlatform"},
    {"clns of 5 bytes", [](auto* e) { set_addresses(e, {clns_record({1, 2, 3, 4, 5})}); },
     "\n  CLNS address: 020304.05\nPlatform"},
    {"clns of 1 byte", [](auto* e) { set_addresses(e, {clns_record({1})}); },
     "\n  CLNS address: \nPlatform"},
    {"other types stepped over",
     [](auto* e) {
       set_addresses(e, {{2, {0xaa, 0xbb}}, {14, Bytes(10, 0x11)}, ip_record(198, 51, 100, 1)});
     },
     "\nEntry address(es): \n  IP address: 198.51.100.1\nPlatform"},
    {"empty address list", [](auto* e) { set_addresses(e, {}); }, "\nEntry address(es): \nPlatform"},
    {"record longer than 21 ends the list",
     [](auto* e) {
       set_addresses(e, {ip_record(198, 51, 100, 1), {8, Bytes(40, 0x22)}, ip_record(198, 51, 100, 2)});
     },
     "\n  IP address: 198.51.100.1\nPlatform", "198.51.100.2"},
    {"version cut to 255", [](auto* e) { set_version(e, std::string(300, 'v')); },
     "\n\nVersion :\n" + std::string(255, 'v') + "\n\nadvertisement version: 2"},
    {"hello without payload",
     [](auto* e) { add_hello(e, {1, 2, 3}, 0xabcd, {}); },
     "\nProtocol Hello:  OUI=0x010203, Protocol ID=0xabcd; payload len=0\n"},
    {"hello of 27 bytes", [](auto* e) { add_hello(e, {1, 2, 3}, 1, Bytes(27, 0xab)); },
     "; payload len=27, value=" + repeat("ab", 27) + "\n"},
    {"hello length above its room", [](auto* e) { add_hello(e, {1, 2, 3}, 1, Bytes(27, 0xab), 28); },
     "; payload len=28\n"},
    {"hellos in list order",
     [](auto* e) {
       add_hello(e, {0, 0, 1}, 1, {0x01});
       add_hello(e, {0, 0, 2}, 2, {0x02});
     },
     "OUI=0x000001, Protocol ID=0x0001; payload len=1, value=01"
     "\nProtocol Hello:  OUI=0x000002, Protocol ID=0x0002; payload len=1, value=02\n"},
    {"domain not received", [](auto* e) { set_domain(e, "lab", 0); }, "\nadvertisement version: 2\n",
     "GRM"},
    {"domain of 32 characters", [](auto* e) { set_domain(e, std::string(32, 'd')); },
     "\nGRM Management Domain: '" + std::string(32, 'd') + "'\n"},
    {"half duplex", [](auto* e) { e->duplex = 2; }, "\nDuplex: half\n"},
    {"unknown duplex", [](auto* e) { e->duplex = 7; }, "\nadvertisement version: 2\n", "Duplex"},
    {"native vlan", [](auto* e) { e->native_vlan = 4094; }, "\nNative VLAN: 4094\n"},
};

const PieceCase kMibCases[] = {
    {"expired one tick ago", [](auto* e) { e->expiration_time = sim::now() - 1; }, ""},
    {"no device id", [](auto* e) { kfree(e->entry_name); e->entry_name = nullptr; }, ""},
    {"no addresses", [](auto*) {}, "\ntavCacheDeviceIndex: 0\ntavCacheAddress_received: FALSE\ntavCacheVersion"},
    {"empty address list", [](auto* e) { set_addresses(e, {}); },
     "\ntavCacheAddress_received: FALSE\ntavCacheVersion"},
    {"first address only",
     [](auto* e) { set_addresses(e, {ip_record(198, 51, 100, 1), ip_record(198, 51, 100, 2)}); },
     "\ntavCacheAddressType: 1\ntavCacheAddress_len: 4\ntavCacheAddress: c6 33 64 01\ntavCacheVersion"},
    {"clns of 20 bytes", [](auto* e) { set_addresses(e, {clns_record(Bytes(20, 0xab))}); },
     "\ntavCacheAddressType: 8\ntavCacheAddress_len: 20\ntavCacheAddress:" + repeat(" ab", 20) +
         "\ntavCacheVersion"},
    {"first record longer than 21", [](auto* e) { set_addresses(e, {{8, Bytes(40, 0x22)}}); },
     "\ntavCacheAddress_received: FALSE\n"},
    {"capabilities low bit", [](auto* e) { e->capabilities = 0x1; },
     "\ntavCacheCapabilities_len: 4\ntavCacheCapabilities: 00 00 00 01\n"},
    {"capability bits above 31", [](auto* e) { e->capabilities = 0x1'0000'0029UL; },
     "\ntavCacheCapabilities: 00 00 00 29\n"},
    {"version cut to 255", [](auto* e) { set_version(e, std::string(300, 'v')); },
     "\ntavCacheVersion_received: TRUE\ntavCacheVersion_len: 255\ntavCacheVersion: \n" +
         std::string(255, 'v') + "\ntavCacheDeviceId_len: 9\n"},
    {"no version, domain, vlan or duplex", [](auto*) {},
     "\ntavCacheVersion_received: FALSE\ntavCacheDeviceId_len",
     "tavCacheGRMMgmtDomain_len"},
    {"defaults of an advertisement without them", [](auto*) {},
     "\ntavCacheGRMMgmtDomain_received: FALSE\ntavCacheNativeVLAN: 0\ntavCacheDuplex: 1\n"},
    {"empty port", [](auto* e) { set_field(e->port_id, ""); },
     "\ntavCacheDevicePort_len: 0\ntavCacheDevicePort: \ntavCachePlatform_received: TRUE"},
    {"port and platform at their largest",
     [](auto* e) {
       set_field(e->port_id, std::string(29, 'p'));
       set_field(e->platform, std::string(39, 'q'));
     },
     "\ntavCacheDevicePort_len: 29\ntavCacheDevicePort: " + std::string(29, 'p') +
         "\ntavCachePlatform_received: TRUE\ntavCachePlatform_len: 39\ntavCachePlatform: " +
         std::string(39, 'q') + "\n"},
};

void check_piece(const PieceCase& c, tav_dump_func_t func, net_device* dev) {
  SCOPED_TRACE(c.name);
  tav_cache_type* entry = new_entry("SW-CORE-1", dev);
  c.change(entry);
  const std::string text = format(func, entry);
  if (c.expected_piece.empty()) {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_NE(text.find(c.expected_piece), std::string::npos) << text;
    if (!c.absent_piece.empty()) {
      EXPECT_EQ(text.find(c.absent_piece), std::string::npos) << text;
    }
  }
  free_entry(entry);
}

TEST_F(FormatTest, DetailPieces) {
  for (const auto& c : kDetailCases) check_piece(c, tav_dump_one_neighbor, eth0);
}

TEST_F(FormatTest, MibPieces) {
  for (const auto& c : kMibCases) check_piece(c, tav_dump_one_neighbor_mib, eth0);
}

// The largest entries the intake can store: a device identifier of a whole frame or more,
// hundreds of address records, many protocol hellos. Each block stays within its room, ends
// with its line feed and keeps its head.
struct LargeCase {
  const char* name;
  std::function<void(tav_cache_type*)> grow;
};

void long_name(tav_cache_type* e, size_t n) {
  kfree(e->entry_name);
  e->entry_name = heap_text(std::string(n, 'N'));
  e->entry_name_len = static_cast<int>(n);
}

void many_addresses(tav_cache_type* e, size_t n, bool clns) {
  std::vector<AddressRecord> records;
  for (size_t i = 0; i < n; i++) {
    records.push_back(clns ? clns_record(Bytes(21, static_cast<uchar>(i)))
                           : ip_record(10, 0, static_cast<uchar>(i >> 8), static_cast<uchar>(i)));
  }
  set_addresses(e, records);
}

void many_hellos(tav_cache_type* e, size_t n) {
  for (size_t i = 0; i < n; i++) add_hello(e, {1, 2, 3}, static_cast<ushort>(i), Bytes(27, 0xee));
}

const LargeCase kLargeCases[] = {
    {"device id of 1500", [](auto* e) { long_name(e, 1500); }},
    {"device id of 2046", [](auto* e) { long_name(e, 2046); }},
    {"device id of 9000", [](auto* e) { long_name(e, 9000); }},
    {"300 ip addresses", [](auto* e) { many_addresses(e, 300, false); }},
    {"300 clns addresses", [](auto* e) { many_addresses(e, 300, true); }},
    {"200 hellos", [](auto* e) { many_hellos(e, 200); }},
    {"everything at once",
     [](auto* e) {
       long_name(e, 1500);
       many_addresses(e, 160, true);
       set_version(e, std::string(1400, 'v'));
       many_hellos(e, 50);
       set_domain(e, std::string(32, 'd'));
     }},
};

TEST_F(FormatTest, LargestEntriesStayWithinTheirRoom) {
  for (const auto& c : kLargeCases) {
    for (tav_dump_func_t func : {tav_dump_one_neighbor, tav_dump_one_neighbor_mib}) {
      SCOPED_TRACE(c.name);
      tav_cache_type* entry = new_entry("SW-CORE-1", eth0);
      c.grow(entry);
      const std::string text = format(func, entry);
      ASSERT_FALSE(text.empty());
      EXPECT_LE(text.size() + 1, static_cast<size_t>(TAV_DUMP_ENTRY_ROOM));
      EXPECT_TRUE(text.starts_with(kSeparator));
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find('\0'), std::string::npos);
      free_entry(entry);
    }
  }
}

// A block that is cut keeps its head: the identifier line is the part that is shortened.
TEST_F(FormatTest, OverlongDeviceIdIsCutAtTheRoom) {
  tav_cache_type* entry = new_entry("SW-CORE-1", eth0);
  long_name(entry, 9000);
  const std::string text = format(tav_dump_one_neighbor, entry);
  const std::string head = "\n-------------------------\nDevice ID: ";
  EXPECT_EQ(text, head + std::string(TAV_DUMP_ENTRY_ROOM - 2 - head.size(), 'N') + "\n");
  free_entry(entry);
}

// The engine formats copies of the entries, taken under the table lock: a copy reads as the
// entry itself, whatever the entry holds.
struct OddCase {
  const char* name;
  std::function<void(tav_cache_type*)> change;
};

void set_name(tav_cache_type* e, std::string_view name, int recorded_len) {
  kfree(e->entry_name);
  e->entry_name = heap_text(name);
  e->entry_name_len = recorded_len;
}

const OddCase kOddCases[] = {
    {"device id with a NUL inside", [](auto* e) { set_name(e, std::string_view("SW\0CORE", 7), 7); }},
    {"device id ending in its NUL", [](auto* e) { set_name(e, std::string_view("SW-CORE-1\0", 10), 10); }},
    {"device id longer than its recorded length", [](auto* e) { set_name(e, "SW-CORE-1", 2); }},
    {"version with a NUL inside",
     [](auto* e) {
       set_version(e, std::string_view("Ver\0sion 2", 11));
       e->version_len = 11;
     }},
    {"version forging a line", [](auto* e) { set_version(e, "x\nDevice ID: forged\n-----"); }},
    {"no interface", [](auto* e) { e->dev = nullptr; }},
    {"everything", [](auto* e) { e->capabilities = 0x29; set_domain(e, "lab"); e->native_vlan = 7; }},
};

std::string read_through_engine(tav_dump_func_t func) {
  std::vector<char> buf(TAV_DUMP_ENTRY_ROOM);
  loff_t pos = 0;
  const auto handler = func == tav_dump_one_neighbor ? tav_dump_cache : tav_dump_cache_mib;
  const ssize_t n = handler(nullptr, buf.data(), buf.size(), &pos);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

void check_copy(const std::string& name, const std::function<void(tav_cache_type*)>& change,
                tav_dump_func_t func, net_device* dev) {
  SCOPED_TRACE(name);
  tav_cache_type* entry = new_entry("SW-CORE-1", dev);
  change(entry);
  link_entry(entry, 3);
  EXPECT_EQ(read_through_engine(func), format(func, entry));
  empty_table();
}

TEST_F(FormatTest, EngineCopiesReadAsTheirEntries) {
  for (const auto& c : kDetailCases) check_copy(c.name, c.change, tav_dump_one_neighbor, eth1);
  for (const auto& c : kMibCases) check_copy(c.name, c.change, tav_dump_one_neighbor_mib, eth1);
  for (tav_dump_func_t func : {tav_dump_one_neighbor, tav_dump_one_neighbor_mib}) {
    for (const auto& c : kLargeCases) check_copy(c.name, c.grow, func, eth1);
    for (const auto& c : kOddCases) check_copy(c.name, c.change, func, eth1);
  }
}

TEST_F(FormatTest, TracesWithDebugFlag) {
  tav_dev_debug = 1;
  tav_cache_type* entry = new_full_entry(eth0);
  sim::take_log();
  format(tav_dump_one_neighbor, entry);
  const auto detail_log = sim::take_log();
  format(tav_dump_one_neighbor_mib, entry);
  const auto mib_log = sim::take_log();
  tav_dev_debug = 0;
  auto has = [](const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has(detail_log, "tav_dump_one_neighbor(): Begin\n"));
  EXPECT_TRUE(has(detail_log, "tav_print_addresses_info() num_addr 2\n"));
  EXPECT_TRUE(has(mib_log, "tav_dump_one_neighbor_mib(): Begin\n"));
  EXPECT_TRUE(has(mib_log, "tav_print_addresses_info_mib() num_addr 2\n"));
  free_entry(entry);
}

}  // namespace
}  // namespace reporttest
