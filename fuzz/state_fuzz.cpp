// Arbitrary state images into the restore of a loaded, running module on the simulated
// host.
//
// Input: byte 0 controls the run (bit 0: the body length and checksum are made right, so
// that mutations reach the entries; bit 1: the image is dated now; bit 2: fail
// allocations from the (bits 3-7)th on); the rest is the image. After each input the table
// must be consistent and both reports must read, each entry's block with the label lines
// its fields call for and no other; the restored table saved again and
// restored into an empty table must give the same reports; and clearing the table must
// give back every block the input made.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/sim.h"
#include "report_labels.h"
#include "running_module.h"
#include "tav.h"
#include "tav_state.h"

namespace {

using tav_fuzz::fail;
using tav_fuzz::load_module;

void put(std::vector<uchar>& image, size_t at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) image[at++] = static_cast<uchar>(value >> (8 * i));
}

void check_table() {
  int count = 0;
  for (int bucket = 0; bucket < TAV_CACHE_BUCKETS; ++bucket) {
    for (const tav_cache_type* e = tav_cache_table[bucket]; e; e = e->next) {
      ++count;
      if (!e->entry_name || e->entry_name[e->entry_name_len] != 0) fail("a bad device ID");
      if (tav_hash(e->entry_name, e->entry_name_len) != bucket) fail("an entry in the wrong bucket");
      if (e->port_id_len > TAV_PORT_ID_MAX || e->port_id[e->port_id_len] != 0) fail("a bad port ID");
      if (e->platform_len > TAV_PLATFORM_MAX || e->platform[e->platform_len] != 0) fail("a bad platform");
      if (e->expiration_time > jiffies + 255 * HZ) fail("a hold time past the ttl byte");
      if (!e->dev) fail("an entry without its interface");
      if (e->addr) {
        const uchar* p = tav_addr_data(e->addr);
        for (ulong i = 0; i < e->addr->num_addr; ++i, p += 2 + p[1])
          if (p[1] > 21) fail("an address record longer than its room");
      }
      for (const tav_protocol_hello_info* h = e->ph_list; h; h = h->next)
        if (h->proto_hello.payload_len > 27) fail("a hello payload past its room");
    }
  }
  if (count != tav_cache_entries) fail("the count differs from the chains");
  if (count > tav_max_neighbours) fail("more entries than the bound");
}

std::string report(const char* name) {
  const sim::ReadResult r = sim::read_file(std::string("/proc/net/tav/") + name, 0, 1 << 20);
  if (r.status < 0) fail("a report did not read");
  return r.data;
}

// Saves the table, restores the image into an empty table: the reports must not change.
void check_round_trip() {
  const std::string detail = report("cache_dump"), mib = report("cache_dump_mib");
  const int entries = tav_cache_entries;
  tav_state_image image;
  if (tav_state_save(&image) != 0) fail("no image of a restored table");
  tav_clear_table();
  const int restored = tav_state_restore({image.data, image.len});
  kfree(image.data);
  if (restored != entries) fail("a saved table does not restore whole");
  if (report("cache_dump") != detail || report("cache_dump_mib") != mib) fail("the reports changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = load_module();
  (void)loaded;
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uchar> image(data + 1, data + size);
  if (image.size() >= TAV_STATE_HEADER_LEN) {
    const std::span<const uchar> body(image.data() + TAV_STATE_HEADER_LEN, image.size() - TAV_STATE_HEADER_LEN);
    if (control & 1) put(image, 32, body.size(), 4);
    if (control & 1) put(image, 36, tav_state_crc32(body), 4);
    if (control & 2) put(image, 16, jiffies, 8);
  }

  const long before = sim::allocations_outstanding();
  if (control & 4) sim::fail_alloc_after(control >> 3);
  const int restored = tav_state_restore(image);
  sim::clear_faults();
  if (restored > tav_cache_entries) fail("more restored than the table holds");
  check_table();
  tav_fuzz::check_report_labels(report("cache_dump"), tav_fuzz::detail_labels);
  tav_fuzz::check_report_labels(report("cache_dump_mib"), tav_fuzz::mib_labels);
  check_round_trip();
  check_table();

  tav_clear_table();
  sim::take_log();
  if (sim::allocations_outstanding() != before) fail("blocks left behind by one input");
  return 0;
}
