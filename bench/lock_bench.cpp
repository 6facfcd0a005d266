// Waits on the module's locks while receive threads take frames in.
// BM_RecordsWrite/N: what an interface change that writes the interface records
// (tavdevice_lock) waits, against the same write with no frames coming: the wait of the
// all-multicast retry, which writes the records beside the receive threads. N threads hand
// a known neighbour's advertisement to the intake over and over; each iteration is one
// write_lock_bh and write_unlock_bh. The counters give the frames taken in meanwhile and
// the longest wait.
// BM_IntakeBesideReader/R: the intake's refreshes while a reader loops on cache_dump
// (R = 1), against the same with none (R = 0): 256 neighbours listed, 2 threads refreshing
// one of them; each iteration is one read of the report, or a pause of the same length.
// The counter "frames" is the intake's rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/sim.h"
#include "support/tav_frames.h"
#include "tav.h"

namespace {

using Clock = std::chrono::steady_clock;

class Flood {
 public:
  explicit Flood(int threads, int neighbours = 0) {
    sim::reset();
    tav_dev_debug = 0;
    sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    init_module();
    tavcommon->logical_platform = "BENCH";
    tavcommon->tavGlobalRun = 1;
    enable_tav();
    for (int i = 0; i < neighbours; ++i)
      sim::receive("eth0", tavtest::advertisement("switch-" + std::to_string(i) + ".example.net", "Gi1/0/1"));
    const tavtest::Bytes frame = tavtest::advertisement("switch-core-01.example.net", "GigabitEthernet1/0/24");
    sim::receive("eth0", frame);
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, frame] {
        while (!stop_.load(std::memory_order_relaxed)) {
          sim::receive("eth0", frame);
          frames_.fetch_add(1, std::memory_order_relaxed);
        }
      });
    while (threads > 0 && frames_.load() < 1000) std::this_thread::yield();  // all of them under way
  }
  ~Flood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    sim::take_sent();
    sim::take_log();
    cleanup_module();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  long frames() const { return frames_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> frames_{0};
  std::vector<std::thread> threads_;
};

void BM_RecordsWrite(benchmark::State& state) {
  Flood flood(static_cast<int>(state.range(0)));
  const long frames_before = flood.frames();
  double longest_us = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    write_lock_bh(&tavdevice_lock);
    write_unlock_bh(&tavdevice_lock);
    longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  state.counters["frames"] = static_cast<double>(flood.frames() - frames_before);
  state.counters["longest_us"] = longest_us;
}
BENCHMARK(BM_RecordsWrite)->Arg(0)->Arg(2)->UseRealTime()->MinTime(0.5);

constexpr int kListed = TAV_DEFAULT_MAX_NEIGHBOURS;

ssize_t read_cache_dump(std::vector<char>& buf) {
  loff_t pos = 0;
  return tav_dump_cache(nullptr, buf.data(), buf.size(), &pos);
}

void BM_IntakeBesideReader(benchmark::State& state) {
  const bool reading = state.range(0) != 0;
  Flood flood(2, kListed - 1);
  std::vector<char> buf(kListed * TAV_DUMP_ENTRY_ROOM);
  // The pause stands for a read as long as one takes here alone.
  const auto t0 = Clock::now();
  for (int i = 0; i < 20; ++i) read_cache_dump(buf);
  const auto pause = (Clock::now() - t0) / 20;
  const long frames_before = flood.frames();
  for (auto _ : state) {
    if (reading) {
      if (read_cache_dump(buf) <= 0) state.SkipWithError("no report");
    } else {
      const auto until = Clock::now() + pause;
      while (Clock::now() < until) {
      }
    }
  }
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(flood.frames() - frames_before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntakeBesideReader)->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
