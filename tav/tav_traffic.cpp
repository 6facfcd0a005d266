// Traffic counters and their report, /proc/net/tav/traffic.
#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "host/uaccess.h"
#include "tav.h"

// Increased on the packet paths with relaxed atomic adds to the processor's own slot
// (tav_count), so increments from several processors are never lost; the input counters,
// of frames taken into the table, with plain adds under the refresh locks (tav_rcv.cpp).
constinit tav_counter tavtraffic[TRAFFIC_MAX];

// Under the table guard, so that no add under a refresh lock stores a count from before.
void tav_clear_counters() {
  read_guard_bh devices(&tavdevice_lock);
  tav_table_guard table;
  for (auto& counter : tavtraffic) counter.store(0, std::memory_order_relaxed);
  tav_cache_refused.store(0, std::memory_order_relaxed);
  for (tav_netdevice* record = tavdevice_list; record; record = record->next) {
    record->frames_taken.store(0, std::memory_order_relaxed);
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

constinit spinlock_t tav_traffic_lock;
char traffic_buf[TAV_TRAFFIC_BUF_LEN];
boolean write_buf = TRUE;  // the next read builds a new text from the counters
uint len = 0;              // text bytes not yet handed out
uint traffic_text_len = 0;  // length of the text in traffic_buf

ulong tav_counter(tav_traffic_index index) {
  return tavtraffic[index].load(std::memory_order_relaxed);
}

// Appends to the text of `used` bytes in traffic_buf, cut before its last byte (the NUL's);
// returns the new length.
template <typename... Args>
size_t tav_traffic_put(size_t used, const char* format, Args... args) {
  const int n = std::snprintf(traffic_buf + used, sizeof traffic_buf - used, format, args...);
  return n > 0 ? std::min(used + static_cast<size_t>(n), sizeof traffic_buf - 1) : used;
}

// A line for each row of tav_counter_names that opens one: Output comes before Input on
// every line.
void tav_build_traffic_text() {
  size_t used = tav_traffic_put(0, "%s", "\nTAV counters :");
  for (const tav_counter_name& c : tav_counter_names) {
    used = c.line ? tav_traffic_put(used, "\n\t%s", c.line) : tav_traffic_put(used, "%s", ", ");
    used = tav_traffic_put(used, "%s: %lu", c.word, tav_counter(c.index));
  }
  traffic_text_len = static_cast<uint>(tav_traffic_put(used, "%s", "\n"));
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
