// Processors on the real host: receive thread i runs as processor i (modulo NR_CPUS), so
// that each has its own per-processor data; every other thread (the timer loop, the
// netlink thread, the FUSE threads, the plain socket that takes frames in while the rings
// are set up) runs as processor 0, which needs no lock of its own beyond what they take.
#pragma once

namespace linux_host {

// The calling thread runs as receive thread `index` from now on.
void run_as_receive_thread(unsigned index);

}  // namespace linux_host
