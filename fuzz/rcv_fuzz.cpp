// Arbitrary frames into the receive path of a loaded, running module on the simulated host.
//
// Input: byte 0 controls the run (bit 0: event, packet and ageing lines; bit 1: developer
// traces; bit 2: fail allocations from the (bits 3-7)th on while the first copy is taken
// in), byte 1 picks the interface (bit 0), keeps the frame's own checksum (bit 1; otherwise
// the checksum is made right, so that mutations reach past it) and the seconds to let pass
// afterwards (bits 2-7); the rest is the frame after its 802.3 header. Each frame is
// received twice, so that the second copy takes the path of a known neighbour. After each
// input the table must be consistent, both reports must read whole with every entry's text
// inside its own block (no control byte but the line feed, every backslash an escape, one
// separator per entry, and in each block the label lines its entry's fields call for and no
// other), and clearing the table must give back every block the input made.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/sim.h"
#include "report_labels.h"
#include "running_module.h"
#include "tav.h"

namespace {

using tav_fuzz::fail;
using tav_fuzz::load_module;

void check_address_list(const tav_addr_info* list) {
  if (!list) return;
  const uchar* p = tav_addr_data(list);
  for (ulong i = 0; i < list->num_addr; ++i) {
    if (p[1] > 21) fail("an address record longer than its room");
    p += 2 + p[1];
  }
}

void check_table() {
  int count = 0;
  for (int bucket = 0; bucket < TAV_CACHE_BUCKETS; ++bucket) {
    for (const tav_cache_type* e = tav_cache_table[bucket]; e; e = e->next) {
      ++count;
      if (!e->entry_name) fail("a nameless entry in the table");
      if (tav_hash(e->entry_name, e->entry_name_len) != bucket) fail("an entry in the wrong bucket");
      if (e->port_id_len > TAV_PORT_ID_MAX || e->port_id[e->port_id_len] != 0) fail("a bad port ID");
      if (e->grm_mgmt_domain_length > TAV_GRM_DOMAIN_MAX) fail("a bad domain length");
      check_address_list(e->addr);
    }
  }
  if (count != tav_cache_entries) fail("the entry count differs from the chains");
}

void check_report_text(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) fail("a control byte in a report");
    if (c != '\\') continue;
    if (i + 3 >= text.size() || text[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(text[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 3])))
      fail("a backslash that is no escape in a report");
  }
}

void check_reports() {
  const size_t room = static_cast<size_t>(tav_max_neighbours) * TAV_DUMP_ENTRY_ROOM;
  struct Report {
    const char* path;
    tav_fuzz::Labels (*labels)(const tav_cache_type*);
  };
  for (const Report& r : {Report{"/proc/net/tav/cache_dump", tav_fuzz::detail_labels},
                          Report{"/proc/net/tav/cache_dump_mib", tav_fuzz::mib_labels}}) {
    const sim::ReadResult read = sim::read_file(r.path, 0, room);
    if (read.status < 0) fail("a neighbour report did not read");
    check_report_text(read.data);
    tav_fuzz::check_report_labels(read.data, r.labels);
  }
}

constexpr size_t kPduAt = ETH_HLEN + 8;  // after the 802.3 header and the LLC/SNAP part

void make_checksum_right(std::vector<uchar>& frame) {
  if (frame.size() < kPduAt + 4) return;
  frame[kPduAt + 2] = 0;
  frame[kPduAt + 3] = 0;
  const ushort sum = tav_checksum(frame.data() + kPduAt, static_cast<int>(frame.size() - kPduAt));
  frame[kPduAt + 2] = static_cast<uchar>(sum & 0xff);
  frame[kPduAt + 3] = static_cast<uchar>(sum >> 8);
}

std::vector<uchar> ethernet_frame(const uint8_t* after_header, size_t size) {
  std::vector<uchar> frame = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC, 0x02, 0x00, 0x00, 0x00, 0x00, 0x99,
                              static_cast<uchar>(size >> 8), static_cast<uchar>(size)};
  frame.insert(frame.end(), after_header, after_header + size);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = load_module();
  (void)loaded;
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const char* dev = (data[1] & 1) ? "eth1" : "eth0";
  const ulong seconds = data[1] >> 2;
  std::vector<uchar> frame = ethernet_frame(data + 2, size - 2);
  if (!(data[1] & 2)) make_checksum_right(frame);

  const long before = sim::allocations_outstanding();
  const boolean lines = control & 1;
  tavcommon->tav_event_debug = lines;
  tavcommon->tav_pkt_debug = lines;
  tavcommon->tav_adj_debug = lines;
  tav_dev_debug = (control & 2) ? 1 : 0;
  if (control & 4) sim::fail_alloc_after(control >> 3);
  sim::receive(dev, frame);
  sim::clear_faults();
  sim::receive(dev, frame);
  check_table();
  check_reports();
  sim::advance_ms(seconds * 1000);
  check_table();

  tav_clear_table();
  tav_dev_debug = 0;
  sim::take_log();
  sim::take_sent();
  if (sim::allocations_outstanding() != before) fail("blocks left behind by one input");
  return 0;
}
