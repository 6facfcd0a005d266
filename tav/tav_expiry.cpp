// The expiry queue of the neighbour table, its timer and the ager's.
//
// Every entry of the table sits in a binary heap ordered by the tick it is queued to
// expire at, so that the expiry timer runs when the earliest hold time runs out and removes
// just the entries whose time has come: its work grows with what expires, not with the
// table. The ager keeps its own steady 10 s round beside it (its trace line, the rate-limit
// flushes, and the walk of every chain when the queue has no room), so its timing reads as
// it always did.
// Entries queued for one tick come out in the order in which a walk of the buckets meets
// them (bucket by bucket, newest first within a chain).
//
// A known neighbour's unchanged repeat refreshes its entry under a refresh lock alone,
// where the heap cannot be touched; such a refresh only lengthens the hold (one that would
// shorten it goes the locked way, tav_hold_shortens), so the queued tick stays at or before
// the entry's expiry. The ager, meeting an entry whose time has not come after all, queues
// it again at its expiration time. Everything else that sets an entry's expiry does so
// under the table lock and moves it in the heap at once.
//
// Everything here runs with the table held (tav_table_guard).
#include "tav.h"
#include "tav_rcv.h"

timer_list tav_expiry_timer;

namespace {

tav_cache_type* tav_expiry_heap[TAV_EXPIRY_ROOM];
int tav_expiry_count;
ulong tav_expiry_next_seq;
// The tick the expiry timer is armed for, 0 while it is idle.
ulong tav_expiry_due;
// Whether the ager runs: the expiry timer is armed only while it does.
bool tav_ager_running;

bool tav_expiry_before(const tav_cache_type* a, const tav_cache_type* b) {
  if (a->expiry_key != b->expiry_key) return a->expiry_key < b->expiry_key;
  if (a->expiry_bucket != b->expiry_bucket) return a->expiry_bucket < b->expiry_bucket;
  return a->expiry_seq > b->expiry_seq;
}

void tav_expiry_place(int slot, tav_cache_type* entry) {
  tav_expiry_heap[slot] = entry;
  entry->expiry_slot = slot + 1;
}

void tav_expiry_sift_up(int slot) {
  tav_cache_type* entry = tav_expiry_heap[slot];
  while (slot > 0) {
    const int parent = (slot - 1) / 2;
    if (!tav_expiry_before(entry, tav_expiry_heap[parent])) break;
    tav_expiry_place(slot, tav_expiry_heap[parent]);
    slot = parent;
  }
  tav_expiry_place(slot, entry);
}

void tav_expiry_sift_down(int slot) {
  tav_cache_type* entry = tav_expiry_heap[slot];
  for (;;) {
    int child = 2 * slot + 1;
    if (child >= tav_expiry_count) break;
    if (child + 1 < tav_expiry_count && tav_expiry_before(tav_expiry_heap[child + 1], tav_expiry_heap[child]))
      ++child;
    if (!tav_expiry_before(tav_expiry_heap[child], entry)) break;
    tav_expiry_place(slot, tav_expiry_heap[child]);
    slot = child;
  }
  tav_expiry_place(slot, entry);
}

void tav_expiry_move(tav_cache_type* entry) {
  const int slot = entry->expiry_slot - 1;
  tav_expiry_sift_up(slot);
  tav_expiry_sift_down(entry->expiry_slot - 1);
}

// An entry queued for a tick before the one the expiry timer waits for moves the timer.
void tav_expiry_sooner(const tav_cache_type* entry) {
  const ulong due = entry->expiry_key + 1;
  if (!tav_ager_running || (tav_expiry_due != 0 && !(due < tav_expiry_due))) return;
  tav_expiry_due = due;
  mod_timer(&tav_expiry_timer, due);
}

// Arms the expiry timer for the tick after the earliest queued expiry, if any.
void tav_expiry_arm_locked() {
  tav_expiry_due = 0;
  const tav_cache_type* first = tav_expiry_usable() ? tav_expiry_first() : nullptr;
  if (!tav_ager_running || !first) return;
  tav_expiry_due = first->expiry_key + 1;
  mod_timer(&tav_expiry_timer, tav_expiry_due);
}

// The expiry timer: removes the entries whose hold time ran out, at that tick.
void tav_expiry_run(ulong) {
  tav_table_guard guard;
  tav_expiry_due = 0;
  if (!tav_ager_running) return;
  tav_index_usable();
  if (tav_expiry_usable()) tav_cache_age_queued(jiffies);
  tav_expiry_arm_locked();
}

// Queues an entry that is in no queue slot, when there is room.
void tav_expiry_push(tav_cache_type* entry, ulong seq) {
  entry->expiry_slot = 0;
  if (tav_expiry_count >= TAV_EXPIRY_ROOM) return;
  entry->expiry_key = entry->expiration_time;
  entry->expiry_bucket = entry->entry_name ? tav_hash(entry->entry_name, entry->entry_name_len) : 0;
  entry->expiry_seq = seq;
  tav_expiry_place(tav_expiry_count++, entry);
  tav_expiry_sift_up(tav_expiry_count - 1);
}

// Queues the entries of the buckets anew, the head of each chain as its newest, and sets
// every chain's back links.
void tav_expiry_rebuild() {
  tav_expiry_count = 0;
  for (tav_cache_type*& head : tav_cache_table) {
    ulong length = 0;
    tav_cache_type** link = &head;
    for (tav_cache_type* entry = head; entry; link = &entry->next, entry = entry->next) {
      entry->bucket_pprev = link;
      ++length;
    }
    ulong seq = tav_expiry_next_seq + length;
    for (tav_cache_type* entry = head; entry; entry = entry->next) tav_expiry_push(entry, seq--);
    tav_expiry_next_seq += length;
  }
}

}  // namespace

void tav_expiry_reset() {
  tav_expiry_count = 0;
  tav_expiry_next_seq = 0;
}

void tav_expiry_add(tav_cache_type* entry) {
  tav_expiry_push(entry, ++tav_expiry_next_seq);
  if (entry->expiry_slot) tav_expiry_sooner(entry);
}

void tav_expiry_remove(tav_cache_type* entry) {
  if (!entry->expiry_slot) return;
  const int slot = entry->expiry_slot - 1;
  entry->expiry_slot = 0;
  tav_cache_type* last = tav_expiry_heap[--tav_expiry_count];
  if (last == entry) return;
  tav_expiry_place(slot, last);
  tav_expiry_move(last);
}

void tav_expiry_update(tav_cache_type* entry) {
  if (!entry->expiry_slot || entry->expiry_key == entry->expiration_time) return;
  entry->expiry_key = entry->expiration_time;
  tav_expiry_move(entry);
  tav_expiry_sooner(entry);
}

boolean tav_expiry_usable() {
  if (tav_expiry_count == tav_cache_entries) return 1;
  tav_expiry_rebuild();
  return tav_expiry_count == tav_cache_entries;
}

tav_cache_type* tav_expiry_first() { return tav_expiry_count > 0 ? tav_expiry_heap[0] : nullptr; }

void tav_expiry_requeue_first() {
  tav_cache_type* entry = tav_expiry_heap[0];
  entry->expiry_key = tav_expiration_of(entry);
  tav_expiry_sift_down(0);
}

void tav_expiry_timer_init() {
  init_timer(&tav_expiry_timer);
  tav_expiry_timer.function = tav_expiry_run;
}

void tav_ager_arm_locked(ulong now) {
  mod_timer(&tav_ager_timer, now + TAV_AGER_PERIOD);
  tav_expiry_arm_locked();
}

void tav_ager_start() {
  tav_table_guard guard;
  tav_ager_running = true;
  tav_ager_arm_locked(jiffies);
}

void tav_ager_stop() {
  tav_table_guard guard;
  tav_ager_running = false;
  tav_expiry_due = 0;
  del_timer(&tav_ager_timer);
  del_timer(&tav_expiry_timer);
}
