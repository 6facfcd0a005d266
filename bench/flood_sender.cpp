// The senders of the receive benchmark: one thread per neighbour, each pinned to a CPU of
// the list (neighbour n to the n-th, round the list), sending that neighbour's
// advertisement in batches for a given time.
//   flood_sender IFACE SECONDS NEIGHBOURS SOURCES CPU[,CPU...] [IDS]
// Neighbour n has the device ID "flood-n" and a typical advertisement (address, port,
// capabilities, version, platform); with SOURCES above 1 its frames go round that many
// source addresses of its own. With IDS, the senders go round IDS made-up device IDs
// between them ("made-n-k", a share each) in place of their own, from one source address
// each: a table that fills and then refuses. Prints the frames sent. With SECONDS 0, each
// neighbour's first frame is sent once, from one thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flood_link.h"
#include "support/tav_frames.h"

namespace {

using tavtest::Bytes;

Bytes advertisement_from(int neighbour, long source, const std::string& device_id) {
  const Bytes from = {0x02, static_cast<uchar>(neighbour), static_cast<uchar>(source >> 24),
                      static_cast<uchar>(source >> 16), static_cast<uchar>(source >> 8),
                      static_cast<uchar>(source)};
  const std::string n = std::to_string(neighbour);
  const Bytes tlvs = tavtest::concat(
      {tavtest::tlv(DeviceID, device_id), tavtest::tlv(Address, tavtest::ip_address_value(192, 0, 2, 17)),
       tavtest::tlv(PortID, "GigabitEthernet0/" + n), tavtest::tlv(Capabilities, tavtest::be32(0x29)),
       tavtest::tlv(Version, "ExampleOS 5.2\nBuild 41"), tavtest::tlv(Platform, "PLAT-A1")});
  return tavtest::frame(tavtest::pdu(1, 180, tlvs), from);
}

std::vector<int> cpu_list(const char* text) {
  std::vector<int> cpus;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) cpus.push_back(std::atoi(item.c_str()));
  return cpus;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: flood_sender IFACE SECONDS NEIGHBOURS SOURCES CPU[,CPU...] [IDS]\n");
    return 2;
  }
  const int ifindex = floodlink::interface_index(argv[1]);
  const double seconds = std::atof(argv[2]);
  const int neighbours = std::atoi(argv[3]);
  const long sources = std::max(1L, std::atol(argv[4]));
  const std::vector<int> cpus = cpu_list(argv[5]);
  const long ids = argc == 7 ? std::atol(argv[6]) : 0;
  if (ifindex == 0 || neighbours <= 0 || cpus.empty() || ids < 0) return 2;
  std::vector<std::vector<floodlink::Frame>> frames(static_cast<size_t>(neighbours));
  for (int n = 0; n < neighbours; ++n) {
    const std::string own = "flood-" + std::to_string(n);
    if (ids > 0) {
      for (long k = n; k < ids; k += neighbours)
        frames[n].push_back(advertisement_from(n, 0, "made-" + std::to_string(n) + "-" + std::to_string(k)));
    } else {
      for (long s = 0; s < sources; ++s) frames[n].push_back(advertisement_from(n, s, own));
    }
    if (frames[n].empty()) frames[n].push_back(advertisement_from(n, 0, own));
  }
  if (seconds <= 0) {
    std::vector<floodlink::Frame> firsts;
    for (const auto& own : frames) firsts.push_back(own.front());
    std::printf("%ld\n", floodlink::send_once(ifindex, firsts));
    return 0;
  }
  std::atomic<long> total{0};
  const auto until = floodlink::Clock::now() +
                     std::chrono::duration_cast<floodlink::Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int n = 0; n < neighbours; ++n)
    threads.emplace_back([&, n] {
      total += floodlink::send_from(cpus[static_cast<size_t>(n) % cpus.size()], ifindex, frames[n], until);
    });
  for (auto& t : threads) t.join();
  std::printf("%ld\n", total.load());
  return 0;
}
