// A known neighbour repeats the same advertisement every interval. Decoding it again
// would leave the entry exactly as it is, so an entry keeps the TLV bytes of its last
// clean decode and an identical advertisement only refreshes its hold time.
//
// A decode is clean when it moved no counter and wrote no line: only then does skipping
// it change nothing a reader can see. Trace output needs every decoder to run, so with
// tav_dev_debug set every advertisement is decoded.
#include <cstring>

#include "host/memory.h"
#include "tav.h"
#include "tav_rcv.h"

namespace {

// Longer advertisements are rare and are decoded every time.
constexpr size_t TAV_REPEAT_MAX = 512;

}  // namespace

boolean tav_repeats_last(const tav_cache_type* entry, const tav_frame& frame) {
  const std::span<const uchar> tlvs = frame.tlvs();
  return !tav_dev_debug && entry->last_tlvs && entry->last_version == frame.version() &&
         entry->last_tlvs_len == tlvs.size() && std::memcmp(entry->last_tlvs, tlvs.data(), tlvs.size()) == 0;
}

tav_decode_marks tav_decode_marks_now() {
  return {tavtraffic[TRAFFIC_INVALID_PACKET].load(std::memory_order_relaxed),
          tavtraffic[TRAFFIC_NO_MEMORY].load(std::memory_order_relaxed)};
}

void tav_remember_tlvs(tav_cache_type* entry, const tav_frame& frame, const tav_decode_marks& before) {
  const std::span<const uchar> tlvs = frame.tlvs();
  const tav_decode_marks after = tav_decode_marks_now();
  const bool clean = !tav_dev_debug && after.invalid == before.invalid && after.no_memory == before.no_memory;
  if (!clean || tlvs.size() > TAV_REPEAT_MAX) {
    tav_forget_tlvs(entry);
    return;
  }
  if (!entry->last_tlvs || entry->last_tlvs_len != tlvs.size()) {
    tav_forget_tlvs(entry);
    // Without the copy the next advertisement is decoded in full: nothing is lost.
    entry->last_tlvs = static_cast<uchar*>(kmalloc(tlvs.size() ? tlvs.size() : 1, GFP_ATOMIC));
    if (!entry->last_tlvs) return;
  }
  if (!tlvs.empty()) std::memcpy(entry->last_tlvs, tlvs.data(), tlvs.size());
  entry->last_tlvs_len = static_cast<ushort>(tlvs.size());
  entry->last_version = frame.version();
}

void tav_forget_tlvs(tav_cache_type* entry) {
  kfree(entry->last_tlvs);
  entry->last_tlvs = nullptr;
  entry->last_tlvs_len = 0;
}
