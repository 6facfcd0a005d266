// The label lines of both neighbour reports, as the table says they must be: for every
// shown entry, in the order the reports walk the table, the labels its block must start
// lines with, and nothing else. A neighbour's text that starts a line reading like a label
// (of either format) is a forged field; one that starts a separator is a forged entry.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "running_module.h"
#include "tav.h"

namespace tav_fuzz {

using Labels = std::vector<std::string_view>;

inline constexpr std::string_view kSeparatorLine = "-------------------------";

// What a line of a report starts with, when it is a label of either format; else empty.
inline std::string_view label_of(std::string_view line) {
  static constexpr std::string_view detail[] = {
      "Device ID: ",  "Entry address(es): ", "  IP address: ",        "  CLNS address: ",
      "Platform: ",   "Interface: ",         "Holdtime : ",           "Version :",
      "advertisement version: ", "Protocol Hello: ", "GRM Management Domain: ", "Native VLAN: ",
      "Duplex: ",
  };
  for (std::string_view label : detail)
    if (line.starts_with(label)) return label;
  if (line.starts_with("tavCache")) {
    const size_t colon = line.find(':');
    return colon == std::string_view::npos ? line : line.substr(0, colon + 1);
  }
  return {};
}

// The address records the reports step through: until the count or an unsound record.
template <typename Visit>
void for_each_address(const tav_addr_info* addr, Visit visit) {
  if (!addr) return;
  const uchar* record = tav_addr_data(addr);
  for (ulong i = 0; i < addr->num_addr && record[1] <= 21; i++, record += 2 + record[1]) visit(record);
}

inline Labels detail_labels(const tav_cache_type* e) {
  Labels l = {"Device ID: ", "Entry address(es): "};
  for_each_address(e->addr, [&](const uchar* record) {
    if (record[0] == 1 && record[1] >= 4) l.push_back("  IP address: ");
    if (record[0] == 8) l.push_back("  CLNS address: ");
  });
  l.insert(l.end(), {"Platform: ", "Interface: ", "Holdtime : "});
  if (e->version) l.push_back("Version :");
  l.push_back("advertisement version: ");
  for (const tav_protocol_hello_info* h = e->ph_list; h; h = h->next) l.push_back("Protocol Hello: ");
  if (e->received_grm_mgmt_domain == 1) l.push_back("GRM Management Domain: ");
  if (e->native_vlan) l.push_back("Native VLAN: ");
  if (e->duplex == 2 || e->duplex == 3) l.push_back("Duplex: ");
  return l;
}

inline Labels mib_labels(const tav_cache_type* e) {
  Labels l = {"tavCacheIfIndex:", "tavCacheDeviceIndex:", "tavCacheAddress_received:"};
  const bool address = e->addr && e->addr->num_addr && tav_addr_data(e->addr)[1] <= 21;
  if (address) l.insert(l.end(), {"tavCacheAddressType:", "tavCacheAddress_len:", "tavCacheAddress:"});
  l.push_back("tavCacheVersion_received:");
  if (e->version) l.insert(l.end(), {"tavCacheVersion_len:", "tavCacheVersion:"});
  l.insert(l.end(), {"tavCacheDeviceId_len:", "tavCacheDeviceId:", "tavCacheDevicePort_received:",
                     "tavCacheDevicePort_len:", "tavCacheDevicePort:", "tavCachePlatform_received:",
                     "tavCachePlatform_len:", "tavCachePlatform:", "tavCacheCapabilities_len:",
                     "tavCacheCapabilities:", "tavCacheGRMMgmtDomain_received:"});
  if (e->received_grm_mgmt_domain)
    l.insert(l.end(), {"tavCacheGRMMgmtDomain_len:", "tavCacheGRMMgmtDomain:"});
  l.insert(l.end(), {"tavCacheNativeVLAN:", "tavCacheDuplex:"});
  return l;
}

// The entries the reports show, in the order they list them.
inline std::vector<const tav_cache_type*> shown_in_order() {
  std::vector<const tav_cache_type*> shown;
  for (const tav_cache_type* head : tav_cache_table)
    for (const tav_cache_type* e = head; e; e = e->next)
      if (e->entry_name && e->expiration_time >= jiffies) shown.push_back(e);
  return shown;
}

// The report's blocks: each from the line feed before its separator line.
inline std::vector<std::string_view> blocks_of(std::string_view report) {
  const std::string starts = "\n" + std::string(kSeparatorLine) + "\n";
  std::vector<std::string_view> blocks;
  size_t at = report.find(starts);
  if (at != 0 && !report.empty()) fail("a report that does not start with an entry");
  while (at != std::string_view::npos) {
    const size_t next = report.find(starts, at + 1);
    blocks.push_back(report.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    at = next;
  }
  return blocks;
}

// The label lines of a block; a cut block's last line may be a label cut short, not read.
inline Labels labels_in(std::string_view block, bool cut) {
  if (cut) block = block.substr(0, block.rfind('\n', block.size() - 2) + 1);
  Labels found;
  for (size_t at = 0; at < block.size();) {
    const size_t lf = block.find('\n', at);
    const std::string_view line = block.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (const std::string_view label = label_of(line); !label.empty()) found.push_back(label);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return found;
}

// Every block holds exactly its entry's label lines, in order; a block cut at the room's
// end (an escape that no longer fits may end it up to 3 bytes early) holds a first part.
inline void check_report_labels(std::string_view report, Labels (*expected)(const tav_cache_type*)) {
  const std::vector<const tav_cache_type*> shown = shown_in_order();
  const std::vector<std::string_view> blocks = blocks_of(report);
  if (blocks.size() != shown.size()) fail("a report with a forged or missing entry");
  for (size_t i = 0; i < blocks.size(); i++) {
    const bool cut = blocks[i].size() + 4 >= static_cast<size_t>(TAV_DUMP_ENTRY_ROOM);
    const Labels want = expected(shown[i]);
    const Labels got = labels_in(blocks[i], cut);
    const bool whole = got == want;
    const bool first_part = cut && got.size() <= want.size() && std::equal(got.begin(), got.end(), want.begin());
    if (!whole && !first_part) fail("a report with a forged or missing label line");
  }
}

}  // namespace tav_fuzz
