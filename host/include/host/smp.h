// Processors. Every context that runs module code (a receive thread, the timer loop, a
// reader of a file) runs as one processor of the host's, numbered from 0 below NR_CPUS,
// and stays on it: the host gives a thread its number once. Several contexts may share a
// processor, as process and softirq context share one in the kernel, so per-processor data
// is read and written under its processor's lock (lglock.h) or atomically, never bare.
// Each host says which contexts run as which processor.
#pragma once

inline constexpr int NR_CPUS = 16;

namespace host {

// The calling thread's processor; -1 until the host gives it one.
extern thread_local constinit int this_cpu;
// Gives the calling thread its processor (each host has its own rule) and returns it.
int take_cpu();

}  // namespace host

// The processor the caller runs on; it does not change while the caller runs.
inline int smp_processor_id() {
  const int cpu = host::this_cpu;
  return cpu >= 0 ? cpu : host::take_cpu();
}
// The same number, for per-processor data whose updates are atomic anyway (counters).
inline int raw_smp_processor_id() { return smp_processor_id(); }
