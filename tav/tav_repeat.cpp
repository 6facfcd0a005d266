// A known neighbour repeats the same advertisement every interval. Decoding it again
// would leave the entry exactly as it is, so an entry keeps the TLV bytes of its last
// clean decode and an identical advertisement only refreshes its hold time.
//
// A decode is clean when it moved no counter and wrote no line: only then does skipping
// it change nothing a reader can see. Trace output needs every decoder to run, so with
// tav_dev_debug set every advertisement is decoded.
//
// Each processor also remembers the frames it refreshed that way, by their header, sender
// and interface (the TLVs are the entry's copy). A frame that repeats one of them byte for
// byte, with nothing in the table changed since, would pass every check and find the same
// entry again, so it refreshes that entry at once: no checksum, no walk, no keyed hash.
// Every table guard makes what was remembered stale (tav_repeat_forget_all), so a frame
// is never matched to an entry that was freed, changed, or that a lookup would no longer
// return. Which set a frame is remembered in is chosen by its header and sender; frames
// aimed at one set only push each other out, and a frame whose key its set does not hold
// is told so without the lock and costs what it always did.
#include <atomic>
#include <cstring>

#include "host/memory.h"
#include "tav.h"
#include "tav_rcv.h"

namespace {

// Longer advertisements are rare and are decoded every time.
constexpr size_t TAV_REPEAT_MAX = 512;

constexpr size_t TAV_REPEAT_SETS = 64;
constexpr size_t TAV_REPEAT_WAYS = 2;  // tav_repeat_note moves the first way into the second

// What a frame is remembered by: its length, header (version, hold time, checksum) and
// sender, each packed in a word.
struct tav_repeat_key {
  u64 frame;
  u64 source;
};

// Written under the processor's refresh lock; the key's words are also read without it,
// so that a frame none of whose set holds its key (a flood of made-up neighbours beside
// known ones) passes by without the lock. The entry is read under the lock only.
struct tav_repeat_slot {
  std::atomic<u64> generation;  // the table's when remembered; 0: empty
  std::atomic<const net_device*> dev;
  std::atomic<u64> frame;
  std::atomic<u64> source;
  tav_cache_type* entry;
};

struct tav_repeat_set {
  tav_repeat_slot way[TAV_REPEAT_WAYS];  // the newest first
};

// One processor's, with the table's generation at its last remembered frame: while it
// remembers none since the last guard (a flood of new or refused neighbours alone), a
// frame looks at no set.
struct alignas(64) tav_repeat_memory {
  std::atomic<u64> noted;
  tav_repeat_set sets[TAV_REPEAT_SETS];
};

// Constant-initialized, so that the processors never used are never touched.
constinit tav_repeat_memory tav_repeat_cache[NR_CPUS];
// Moved on under the table guard (every refresh lock held), read under one of them, or as
// a hint without. Never 0, which the slots of a processor not yet used hold.
std::atomic<u64> tav_table_generation{1};

u64 tav_generation_now() { return tav_table_generation.load(std::memory_order_relaxed); }

bool tav_repeat_fits(std::span<const uchar> pdu, const uchar* source) {
  return source && pdu.size() >= TAV_HDR_LEN && pdu.size() - TAV_HDR_LEN <= TAV_REPEAT_MAX;
}

// Loaded whole-word, not copied into a wider one, which would cost a store to memory and
// a load that cannot take it from there.
tav_repeat_key tav_repeat_key_of(std::span<const uchar> pdu, const uchar* source) {
  u32 header, sender_high;
  ushort sender_low;
  std::memcpy(&header, pdu.data(), sizeof header);
  std::memcpy(&sender_high, source, sizeof sender_high);
  std::memcpy(&sender_low, source + sizeof sender_high, sizeof sender_low);
  static_assert(sizeof header == TAV_HDR_LEN && sizeof sender_high + sizeof sender_low == ETH_ALEN);
  return {header | static_cast<u64>(pdu.size()) << 32, sender_high | static_cast<u64>(sender_low) << 32};
}

tav_repeat_memory& tav_repeat_mine() { return tav_repeat_cache[smp_processor_id()]; }

tav_repeat_set& tav_repeat_set_of(const tav_repeat_key& key) {
  u64 h = (key.frame ^ key.source * 31) * 0x9E3779B97F4A7C15ull;
  return tav_repeat_mine().sets[(h >> 32) % TAV_REPEAT_SETS];
}

bool tav_repeat_same(const tav_repeat_slot& slot, const tav_repeat_key& key, const net_device* dev) {
  return slot.generation.load(std::memory_order_relaxed) == tav_generation_now() &&
         slot.frame.load(std::memory_order_relaxed) == key.frame &&
         slot.source.load(std::memory_order_relaxed) == key.source &&
         slot.dev.load(std::memory_order_relaxed) == dev;
}

void tav_repeat_fill(tav_repeat_slot& slot, u64 generation, const net_device* dev, u64 frame, u64 source,
                     tav_cache_type* entry) {
  slot.generation.store(generation, std::memory_order_relaxed);
  slot.dev.store(dev, std::memory_order_relaxed);
  slot.frame.store(frame, std::memory_order_relaxed);
  slot.source.store(source, std::memory_order_relaxed);
  slot.entry = entry;
}

// Whether the entry's copy of its last clean decode is these TLVs, of this version.
bool tav_last_tlvs_are(const tav_cache_type* entry, uchar version, std::span<const uchar> tlvs) {
  return entry->last_tlvs && entry->last_version == version && entry->last_tlvs_len == tlvs.size() &&
         std::memcmp(entry->last_tlvs, tlvs.data(), tlvs.size()) == 0;
}

}  // namespace

boolean tav_repeats_last(const tav_cache_type* entry, const tav_frame& frame) {
  return !tav_dev_debug && tav_last_tlvs_are(entry, frame.version(), frame.tlvs());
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

boolean tav_repeat_may_hold(std::span<const uchar> pdu, const uchar* source, const net_device* dev) {
  if (!tav_repeat_fits(pdu, source) || tav_repeat_mine().noted.load(std::memory_order_relaxed) != tav_generation_now())
    return 0;
  const tav_repeat_key key = tav_repeat_key_of(pdu, source);
  for (const tav_repeat_slot& slot : tav_repeat_set_of(key).way)
    if (tav_repeat_same(slot, key, dev)) return 1;
  return 0;
}

tav_cache_type* tav_repeat_seen(std::span<const uchar> pdu, const uchar* source, const net_device* dev) {
  if (!tav_repeat_fits(pdu, source)) return nullptr;
  const tav_repeat_key key = tav_repeat_key_of(pdu, source);
  const std::span<const uchar> tlvs = pdu.subspan(TAV_HDR_LEN);
  for (const tav_repeat_slot& slot : tav_repeat_set_of(key).way) {
    // No guard since the slot was filled, so the entry's copy is the TLVs it was filled from.
    if (tav_repeat_same(slot, key, dev) && tav_last_tlvs_are(slot.entry, pdu[0], tlvs)) return slot.entry;
  }
  return nullptr;
}

void tav_repeat_note(const tav_frame& frame, const uchar* source, const net_device* dev, tav_cache_type* entry) {
  const std::span<const uchar> pdu = frame.pdu();
  if (!tav_repeat_fits(pdu, source)) return;
  const tav_repeat_key key = tav_repeat_key_of(pdu, source);
  tav_repeat_slot* way = tav_repeat_set_of(key).way;
  // The one it pushes out of the first way goes on in the second.
  if (!tav_repeat_same(way[0], key, dev))
    tav_repeat_fill(way[1], way[0].generation.load(std::memory_order_relaxed),
                    way[0].dev.load(std::memory_order_relaxed), way[0].frame.load(std::memory_order_relaxed),
                    way[0].source.load(std::memory_order_relaxed), way[0].entry);
  tav_repeat_fill(way[0], tav_generation_now(), dev, key.frame, key.source, entry);
  tav_repeat_mine().noted.store(tav_generation_now(), std::memory_order_relaxed);
}

void tav_repeat_forget_all() { tav_table_generation.store(tav_generation_now() + 1, std::memory_order_relaxed); }
