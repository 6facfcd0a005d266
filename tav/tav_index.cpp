// The name index of the neighbour table.
//
// The table's 256 buckets are chosen by a one-byte XOR of the device ID, which any sender
// can steer: names such as app-1, app-2 ... fall into a handful of buckets, and made-up
// names can all be put into one. The buckets stay (the reports list entries in their
// order), but lookups go through this index instead: every entry is also linked into one
// of TAV_INDEX_SLOTS chains chosen by a keyed hash (SipHash-1-3, as hash tables use it) of
// its device ID, with a key drawn at module start, so no choice of names can crowd one
// chain.
//
// Within a chain entries keep the order in which they were inserted, newest first, as in
// the buckets; entries with the same device ID therefore meet a walk in the same order in
// both, and a lookup through the index finds exactly what a bucket walk would.
//
// Everything here runs with the table held (tav_table_guard); the reads of a lookup
// (tav_index_ready, tav_name_key, tav_index_chain) also with a refresh lock alone.
#include <bit>
#include <cstring>

#include "host/random.h"
#include "tav.h"
#include "tav_rcv.h"

namespace {

tav_cache_type* tav_cache_index[TAV_INDEX_SLOTS];
int tav_cache_indexed;  // entries linked into the index
u64 tav_index_key[2];

inline u64 rotl(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(u64& v0, u64& v1, u64& v2, u64& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

inline u64 load_le64(const uchar* p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

u64 siphash13(const uchar* data, size_t len, const u64 key[2]) {
  u64 v0 = 0x736f6d6570736575ull ^ key[0];
  u64 v1 = 0x646f72616e646f6dull ^ key[1];
  u64 v2 = 0x6c7967656e657261ull ^ key[0];
  u64 v3 = 0x7465646279746573ull ^ key[1];
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    const u64 m = load_le64(data + i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  uchar tail[8] = {};
  if (len > whole) std::memcpy(tail, data + whole, len - whole);
  const u64 last = (static_cast<u64>(len) << 56) | load_le64(tail);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

tav_cache_type*& tav_index_slot(u64 key) { return tav_cache_index[key & (TAV_INDEX_SLOTS - 1)]; }

void tav_index_push_front(tav_cache_type* entry) {
  tav_cache_type*& head = tav_index_slot(entry->name_key);
  entry->index_next = head;
  if (head) head->index_pprev = &entry->index_next;
  head = entry;
  entry->index_pprev = &head;
  ++tav_cache_indexed;
}

void tav_index_reverse(tav_cache_type*& head) {
  tav_cache_type* reversed = nullptr;
  for (tav_cache_type* cur = head; cur;) {
    tav_cache_type* next = cur->index_next;
    cur->index_next = reversed;
    if (reversed) reversed->index_pprev = &cur->index_next;
    reversed = cur;
    cur = next;
  }
  head = reversed;
  if (head) head->index_pprev = &head;
}

// Makes the index hold exactly the entries of the buckets. Needed only when entries were
// linked into or taken out of the buckets by other means than insertion and removal.
void tav_index_rebuild() {
  std::memset(tav_cache_index, 0, sizeof tav_cache_index);
  tav_cache_indexed = 0;
  for (tav_cache_type* head : tav_cache_table) {
    for (tav_cache_type* entry = head; entry; entry = entry->next) {
      if (!entry->entry_name) {
        entry->index_pprev = nullptr;
        continue;
      }
      entry->name_key = tav_name_key(entry->entry_name, entry->entry_name_len);
      tav_index_push_front(entry);
    }
  }
  // Walking a bucket from its head and pushing to the front reverses every chain: turn
  // them back so that entries of one name keep the buckets' order.
  for (auto& slot : tav_cache_index) tav_index_reverse(slot);
}

}  // namespace

void tav_index_seed() { get_random_bytes(tav_index_key, sizeof tav_index_key); }

u64 tav_name_key(const uchar* name, int name_len) {
  return siphash13(name, name_len > 0 ? static_cast<size_t>(name_len) : 0, tav_index_key);
}

boolean tav_index_ready() { return tav_cache_indexed == tav_cache_entries; }

boolean tav_index_usable() {
  if (tav_index_ready()) return 1;
  tav_index_rebuild();
  return tav_cache_indexed == tav_cache_entries;
}

tav_cache_type* tav_index_chain(u64 key) { return tav_index_slot(key); }

void tav_index_link(tav_cache_type* entry) {
  entry->name_key = tav_name_key(entry->entry_name, entry->entry_name_len);
  tav_index_push_front(entry);
}

void tav_index_unlink(tav_cache_type* entry) {
  if (!entry->index_pprev) return;
  *entry->index_pprev = entry->index_next;
  if (entry->index_next) entry->index_next->index_pprev = entry->index_pprev;
  entry->index_next = nullptr;
  entry->index_pprev = nullptr;
  --tav_cache_indexed;
}
