// Traffic counters and their report, /proc/net/tav/traffic.
#include <cerrno>
#include <cstdio>

#include "host/uaccess.h"
#include "tav.h"

// Increased on the packet paths with relaxed atomic adds to the processor's own slot
// (tav_count), so increments from several processors are never lost.
tav_counter tavtraffic[TRAFFIC_MAX];

void tav_clear_counters() {
  for (auto& counter : tavtraffic) counter.store(0, std::memory_order_relaxed);
  tav_cache_refused.store(0, std::memory_order_relaxed);
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* record = tavdevice_list; record; record = record->next) {
    record->frames_in.store(0, std::memory_order_relaxed);
    record->frames_refused.store(0, std::memory_order_relaxed);
    record->frames_out.store(0, std::memory_order_relaxed);
  }
}

// The report state is shared by every reader of the file, open or not: a text one reader
// left unfinished is continued by the next read. Reads are serialised by
// tav_traffic_lock, so two readers never build into or hand out the buffer at once. The
// lock is held across the copy to the reader, which may wait; nothing else takes it.
namespace {

constexpr size_t TAV_TRAFFIC_BUF_LEN = 512;

spinlock_t tav_traffic_lock;
char traffic_buf[TAV_TRAFFIC_BUF_LEN];
boolean write_buf = TRUE;  // the next read builds a new text from the counters
uint len = 0;              // text bytes not yet handed out
uint traffic_text_len = 0;  // length of the text in traffic_buf

ulong tav_counter(tav_traffic_index index) {
  return tavtraffic[index].load(std::memory_order_relaxed);
}

// Output comes before Input on every line.
void tav_build_traffic_text() {
  const int n = std::snprintf(
      traffic_buf, sizeof traffic_buf,
      "\nTAV counters :"
      "\n\tTotal packets Output: %lu, Input: %lu"
      "\n\tHdr syntax: %lu, Chksum error: %lu, Encaps failed: %lu"
      "\n\tNo memory: %lu, "
      "Invalid packet: %lu, "
      "Fragmented: %lu"
      "\n\tTAV version 1 advertisements Output: %lu, Input: %lu"
      "\n\tTAV version 2 advertisements Output: %lu, Input: %lu\n",
      tav_counter(TRAFFIC_OUTPUT), tav_counter(TRAFFIC_INPUT), tav_counter(TRAFFIC_HDR_SYNTAX),
      tav_counter(TRAFFIC_CHKSUM_ERR), tav_counter(TRAFFIC_ENCAPS_FAILED),
      tav_counter(TRAFFIC_NO_MEMORY), tav_counter(TRAFFIC_INVALID_PACKET),
      tav_counter(TRAFFIC_FRAGMENTED), tav_counter(TRAFFIC_V1_OUTPUT),
      tav_counter(TRAFFIC_V1_INPUT), tav_counter(TRAFFIC_V2_OUTPUT),
      tav_counter(TRAFFIC_V2_INPUT));
  const uint limit = TAV_TRAFFIC_BUF_LEN - 1;
  traffic_text_len = n < 0 ? 0 : (static_cast<uint>(n) < limit ? static_cast<uint>(n) : limit);
  len = traffic_text_len;
  write_buf = FALSE;
}

}  // namespace

ssize_t tav_dump_traffic(file*, char* buf, size_t lenp, loff_t* offset) {
  tav_trace("tav_dump_traffic(): Begin\n");
  spin_guard_irqsave guard(&tav_traffic_lock);
  if (write_buf) {
    tav_build_traffic_text();
  } else if (len == 0) {
    write_buf = TRUE;
    return 0;
  }
  // A position that no earlier read led to (a seek past the text) ends the text: the copy
  // never leaves the bytes held in traffic_buf.
  const loff_t pos = *offset;
  if (pos < 0 || pos >= static_cast<loff_t>(traffic_text_len)) {
    len = 0;
    write_buf = TRUE;
    return 0;
  }
  size_t n = len < lenp ? len : lenp;
  const size_t rest = traffic_text_len - static_cast<size_t>(pos);
  if (n > rest) n = rest;
  if (copy_to_user(buf, traffic_buf + pos, n)) return -EFAULT;
  *offset += static_cast<loff_t>(n);
  len -= static_cast<uint>(n);
  return static_cast<ssize_t>(n);
}

void tav_reset_traffic_report() {
  spin_guard_irqsave guard(&tav_traffic_lock);
  traffic_buf[0] = '\0';
  write_buf = TRUE;
  len = 0;
  traffic_text_len = 0;
}
