#include "host/smp.h"

thread_local constinit int host::this_cpu = -1;
