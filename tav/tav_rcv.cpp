// Packet intake, neighbour table, TLV and address decoders. (Being written.)
#include "tav.h"

tav_cache_type* tav_cache_table[TAV_CACHE_BUCKETS];
int tav_cache_entries;
spinlock_t tav_cache_table_lock;

void tav_handle_packet(sk_buff*, net_device*) {}
void tav_cache_ager(ulong) {}
int tav_cache_remove_if(net_device*) { return 0; }
void tav_clear_table() {}
void tav_rcv_no_memory(const char*) {}
