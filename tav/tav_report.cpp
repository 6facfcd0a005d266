// Neighbour reports. (Being written.)
#include "tav.h"

ssize_t tav_dump_cache(file*, char*, size_t, loff_t*) { return 0; }
ssize_t tav_dump_cache_mib(file*, char*, size_t, loff_t*) { return 0; }
