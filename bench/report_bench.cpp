// The cost of one read of each neighbour report with 256 neighbours, beside copying the
// same bytes, the least any server of the text has to do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/sim.h"
#include "support/tav_frames.h"
#include "tav.h"

namespace {

class Loaded {
 public:
  Loaded() {
    sim::reset();
    tav_dev_debug = 0;
    sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    init_module();
    sim::write_file("/proc/sys/net/tav/tav_tlv_platform", "BENCH");
    sim::write_file("/proc/sys/net/tav/tav_global_run", "1");
    for (int i = 0; i < TAV_DEFAULT_MAX_NEIGHBOURS; ++i)
      sim::receive("eth0", tavtest::advertisement("switch-" + std::to_string(i) + ".example.net", "GigabitEthernet1/0/24"));
    sim::take_sent();
    sim::take_log();
  }
  ~Loaded() { cleanup_module(); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

constexpr size_t kRoom = TAV_DEFAULT_MAX_NEIGHBOURS * TAV_DUMP_ENTRY_ROOM;

void read_report(benchmark::State& state, ssize_t (*handler)(file*, char*, size_t, loff_t*)) {
  Loaded loaded;
  std::vector<char> buf(kRoom);
  ssize_t n = 0;
  for (auto _ : state) {
    loff_t pos = 0;
    n = handler(nullptr, buf.data(), buf.size(), &pos);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * n);
  state.counters["bytes"] = static_cast<double>(n);
}

void BM_ReadCacheDump(benchmark::State& state) { read_report(state, tav_dump_cache); }
BENCHMARK(BM_ReadCacheDump);
void BM_ReadCacheDumpMib(benchmark::State& state) { read_report(state, tav_dump_cache_mib); }
BENCHMARK(BM_ReadCacheDumpMib);

// The floor: the same number of bytes copied once.
void BM_CopyReportBytes(benchmark::State& state) {
  Loaded loaded;
  std::vector<char> buf(kRoom);
  loff_t pos = 0;
  const ssize_t n = tav_dump_cache(nullptr, buf.data(), buf.size(), &pos);
  std::vector<char> to(static_cast<size_t>(n));
  for (auto _ : state) {
    std::memcpy(to.data(), buf.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_CopyReportBytes);

}  // namespace

BENCHMARK_MAIN();
