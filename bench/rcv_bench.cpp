// The cost of the intake per frame: a refresh of a known neighbour and the first frame of a
// new one, beside the checksum alone over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/memory.h"
#include "host/sim.h"
#include "support/tav_frames.h"
#include "tav.h"

namespace {

using tavtest::Bytes;

constexpr size_t kPduAt = ETH_HLEN + 8;

// A loaded and running module with one interface, and a frame buffer that can be handed to
// the intake again and again.
class Bench {
 public:
  explicit Bench(int max_neighbours = TAV_DEFAULT_MAX_NEIGHBOURS) {
    sim::reset();
    tav_dev_debug = 0;
    tav_max_neighbours = max_neighbours;
    dev_ = sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    init_module();
    tavcommon->logical_platform = "BENCH";
    tavcommon->tavGlobalRun = 1;
    enable_tav();
    sim::take_sent();
    sim::take_log();
  }
  ~Bench() {
    kfree_skb(skb_);
    cleanup_module();
    tav_max_neighbours = TAV_DEFAULT_MAX_NEIGHBOURS;
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Hands the frame (802.3 header on) to the intake, with the data at the LLC header.
  void intake(const Bytes& frame) {
    if (!skb_ || skb_->end - skb_->head < static_cast<long>(frame.size())) renew(frame.size());
    std::memcpy(skb_->head, frame.data(), frame.size());
    skb_->data = skb_->head + ETH_HLEN;
    skb_->len = static_cast<unsigned>(frame.size() - ETH_HLEN);
    tav_handle_packet(skb_, dev_);
  }
  // The same buffer, already in place: only the positions the intake moves are reset.
  void intake_again(size_t frame_size) {
    skb_->data = skb_->head + ETH_HLEN;
    skb_->len = static_cast<unsigned>(frame_size - ETH_HLEN);
    tav_handle_packet(skb_, dev_);
  }

 private:
  void renew(size_t size) {
    kfree_skb(skb_);
    skb_ = alloc_skb(static_cast<unsigned>(size), GFP_KERNEL);
    skb_put(skb_, static_cast<unsigned>(size));
  }
  net_device* dev_ = nullptr;
  sk_buff* skb_ = nullptr;
};

Bytes neighbour_frame(const std::string& id) { return tavtest::advertisement(id, "GigabitEthernet1/0/24"); }

void BM_ChecksumOnly(benchmark::State& state) {
  const Bytes frame = neighbour_frame("switch-core-01.example.net");
  const uchar* pdu = frame.data() + kPduAt;
  const int len = static_cast<int>(frame.size() - kPduAt);
  for (auto _ : state) benchmark::DoNotOptimize(tav_checksum(pdu, len));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_ChecksumOnly);

void BM_IntakeRefresh(benchmark::State& state) {
  Bench bench;
  const Bytes frame = neighbour_frame("switch-core-01.example.net");
  bench.intake(frame);
  for (auto _ : state) bench.intake_again(frame.size());
  if (tav_cache_entries != 1) state.SkipWithError("the neighbour was not refreshed in place");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntakeRefresh);

// Each frame comes from a neighbour not yet in the table; the table is cleared (untimed)
// after every round of 256 neighbours, so chains stay short.
void BM_IntakeNewNeighbour(benchmark::State& state) {
  Bench bench;
  std::vector<Bytes> frames;
  for (int i = 0; i < 256; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "switch-%03d.example.net", i);
    frames.push_back(neighbour_frame(id));
  }
  size_t next = 0;
  for (auto _ : state) {
    bench.intake(frames[next]);
    if (++next == frames.size()) {
      state.PauseTiming();
      tav_clear_table();
      next = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntakeNewNeighbour);

// Device IDs for a full table of the largest size. "one_bucket": names a sender chose so
// that the one-byte hash puts all of them in one bucket; "numbered": app-1, app-2 ...,
// which the hash crowds into a few buckets; "real": names as a site's appliances have them.
std::vector<std::string> table_names(const std::string& kind) {
  std::vector<std::string> names;
  const tav_hash_type one_bucket = tav_hash(reinterpret_cast<const uchar*>("forged-0"), 8);
  char id[48];
  for (int i = 0; names.size() < static_cast<size_t>(TAV_LIMIT_MAX_NEIGHBOURS); ++i) {
    if (kind == "numbered") {
      std::snprintf(id, sizeof id, "app-%d", i);
    } else if (kind == "real") {
      std::snprintf(id, sizeof id, "%s-%s%02d-%03d.example.net", i % 3 ? "sw" : "rtr",
                    i % 2 ? "lon" : "fra", i % 17, i);
    } else {
      std::snprintf(id, sizeof id, "forged-%d", i);
      if (tav_hash(reinterpret_cast<const uchar*>(id), static_cast<int>(std::strlen(id))) != one_bucket) continue;
    }
    names.push_back(id);
  }
  return names;
}

// Refreshes the oldest of 4,096 neighbours, the last of its bucket's chain: the same work
// as BM_IntakeRefresh whatever the names, since lookups go through the name index.
void BM_RefreshInFullTable(benchmark::State& state, const std::string& kind) {
  Bench bench(TAV_LIMIT_MAX_NEIGHBOURS);
  const std::vector<std::string> names = table_names(kind);
  for (const auto& n : names) bench.intake(neighbour_frame(n));
  if (tav_cache_entries != TAV_LIMIT_MAX_NEIGHBOURS) state.SkipWithError("the table is not full");
  const Bytes frame = neighbour_frame(names.front());
  bench.intake(frame);
  for (auto _ : state) bench.intake_again(frame.size());
  if (tav_cache_entries != TAV_LIMIT_MAX_NEIGHBOURS) state.SkipWithError("a refresh added an entry");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_RefreshInFullTable, one_bucket, std::string("one_bucket"));
BENCHMARK_CAPTURE(BM_RefreshInFullTable, numbered, std::string("numbered"));
BENCHMARK_CAPTURE(BM_RefreshInFullTable, real, std::string("real"));

// An ager run when nothing is due, in a table of one and of 4,096: its work follows what
// expires, not the size of the table.
void BM_AgerRun(benchmark::State& state) {
  Bench bench(TAV_LIMIT_MAX_NEIGHBOURS);
  const std::vector<std::string> names = table_names("real");
  for (int i = 0; i < state.range(0); ++i) bench.intake(neighbour_frame(names[static_cast<size_t>(i)]));
  for (auto _ : state) tav_cache_ager(0);
  if (tav_cache_entries != state.range(0)) state.SkipWithError("the ager removed a live entry");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgerRun)->Arg(1)->Arg(TAV_LIMIT_MAX_NEIGHBOURS);

// A new neighbour offered to a full table: refused before anything is allocated.
void BM_RefusedByFullTable(benchmark::State& state) {
  Bench bench;
  for (int i = 0; i < TAV_DEFAULT_MAX_NEIGHBOURS; ++i) bench.intake(neighbour_frame("n" + std::to_string(i)));
  const Bytes frame = neighbour_frame("one-too-many");
  bench.intake(frame);
  for (auto _ : state) bench.intake_again(frame.size());
  if (tav_cache_entries != TAV_DEFAULT_MAX_NEIGHBOURS) state.SkipWithError("the bound did not hold");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefusedByFullTable);

// The whole receive path of the simulated host: buffer, hook, device lookup, intake.
void BM_ReceiveRefresh(benchmark::State& state) {
  Bench bench;
  const Bytes frame = neighbour_frame("switch-core-01.example.net");
  sim::receive("eth0", frame);
  for (auto _ : state) sim::receive("eth0", frame);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveRefresh);

}  // namespace

BENCHMARK_MAIN();
