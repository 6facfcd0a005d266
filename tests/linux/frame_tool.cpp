// Sends and takes in TAV frames on a real interface, for the network-namespace tests and
// the flood benchmark:
//   frame_tool send IFACE CASE [COUNT]    sends COUNT (1) frames of a named case
//   frame_tool flood IFACE SENDERS SECS   sends advertisements from SENDERS threads
//   frame_tool flood-distinct IFACE SENDERS SECS COUNT
//                                         the same, going round COUNT neighbours of
//                                         made-up device IDs, each sender its own share
//   frame_tool count IFACE SECS           a minimal receiver: counts the protocol's frames
//   frame_tool neighbours IFACE COUNT [FIRST]
//                                         one large advertisement from each of COUNT
//                                         neighbours, numbered from FIRST (0)
//   frame_tool burst IFACE COUNT BYTES SECS
//                                         one advertisement of BYTES bytes from each of
//                                         COUNT neighbours, spread evenly over SECS (0: at
//                                         once)
//   frame_tool send-id IFACE HEX [PORT]   an advertisement with the device ID of these
//                                         bytes (any, a NUL included) on port PORT (p)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "raw_link.h"
#include "support/tav_frames.h"
#include "utf8.h"

namespace {

using tavtest::Bytes;

Bytes tlvs_of(std::string_view device, std::string_view port) {
  return tavtest::concat({tavtest::tlv(DeviceID, device), tavtest::tlv(PortID, port),
                          tavtest::tlv(Capabilities, tavtest::be32(0x08)),
                          tavtest::tlv(Platform, "Tester")});
}

// The frame with an 802.1Q tag (TPID 0x8100, then priority and VLAN ID) after the source.
Bytes tagged(Bytes f, unsigned char priority, unsigned short vlan) {
  const Bytes tag = {0x81, 0x00, static_cast<unsigned char>(priority << 5 | vlan >> 8),
                     static_cast<unsigned char>(vlan)};
  f.insert(f.begin() + 12, tag.begin(), tag.end());
  return f;
}

// The cases, each a frame that the receive side must take in or refuse in a known way.
const std::map<std::string, std::function<Bytes()>>& cases() {
  static const std::map<std::string, std::function<Bytes()>> all = {
      {"valid", [] { return tavtest::frame(tavtest::pdu(1, 180, tlvs_of("raw-sender", "p1"))); }},
      {"valid-v2", [] { return tavtest::frame(tavtest::pdu(2, 180, tlvs_of("raw-sender-2", "p2"))); }},
      // "valid" heard again with other capabilities.
      {"valid-changed", [] {
         return tavtest::frame(tavtest::pdu(1, 180, tavtest::concat({tavtest::tlv(DeviceID, "raw-sender"),
                                                                     tavtest::tlv(PortID, "p1"),
                                                                     tavtest::tlv(Capabilities, tavtest::be32(0x01)),
                                                                     tavtest::tlv(Platform, "Tester")})));
       }},
      // Texts with an escape sequence, a tab, a backslash and bytes that are not UTF-8.
      {"hostile-text", [] {
         return tavtest::frame(tavtest::pdu(1, 180, tlvs_of("evil\x1b[2J\xff\xfe\\id", "p\tq\xc3\xa9")));
       }},
      // Version texts whose first line reads like a label of either report.
      {"forged-version", [] {
         return tavtest::frame(tavtest::pdu(1, 180, tavtest::concat({tlvs_of("forger-1", "p1"),
                                                                     tavtest::tlv(Version, "Device ID: FORGED")})));
       }},
      {"forged-version-mib", [] {
         return tavtest::frame(tavtest::pdu(
             1, 180, tavtest::concat({tlvs_of("forger-2", "p2"), tavtest::tlv(Version, "tavCacheDeviceId: FORGED")})));
       }},
      {"bad-checksum", [] { return tavtest::frame(tavtest::pdu(1, 180, tlvs_of("x", "p"), 0x1234)); }},
      {"bad-version", [] { return tavtest::frame(tavtest::pdu(3, 180, tlvs_of("x", "p"))); }},
      {"short-pdu", [] { return tavtest::frame(Bytes{0x01, 0xB4, 0x00}); }},
      {"zero-tlv", [] { return tavtest::frame(tavtest::pdu(1, 180, tavtest::tlv(DeviceID, Bytes{}, 0))); }},
      {"long-tlv", [] { return tavtest::frame(tavtest::pdu(1, 180, tavtest::tlv(DeviceID, tavtest::bytes_of("abc"), 400))); }},
      {"tiny-tlv", [] { return tavtest::frame(tavtest::pdu(1, 180, tavtest::concat({tavtest::tlv(DeviceID, "d"), tavtest::tlv(PortID, Bytes{}, 2)}))); }},
      {"no-device-id", [] { return tavtest::frame(tavtest::pdu(1, 180, tavtest::tlv(PortID, "p"))); }},
      {"not-snap", [] {
         Bytes f = tavtest::frame(tavtest::pdu(1, 180, tlvs_of("x", "p")));
         f[14 + 7] = 0x01;  // another SNAP type
         return f;
       }},
      {"vlan-tagged", [] { return tagged(tavtest::frame(tavtest::pdu(1, 180, tlvs_of("tagged-sender", "p"))), 0, 10); }},
      {"priority-tagged", [] { return tagged(tavtest::frame(tavtest::pdu(1, 180, tlvs_of("priority-sender", "p"))), 6, 0); }},
      {"length-beyond-frame", [] {
         Bytes f = tavtest::frame(tavtest::pdu(1, 180, tlvs_of("x", "p")));
         f[12] = 0x05;  // announces 1280+ bytes
         return f;
       }},
  };
  return all;
}

int run_send(const char* iface, const std::string& name, long count) {
  auto it = cases().find(name);
  if (it == cases().end()) {
    std::fprintf(stderr, "frame_tool: no case %s\n", name.c_str());
    return 2;
  }
  rawlink::send(iface, it->second(), count);
  return 0;
}

int run_send_id(const char* iface, std::string_view hex, const char* port) {
  const std::string id = tav_text::from_hex(hex);
  if (id.empty() != hex.empty()) {
    std::fprintf(stderr, "frame_tool: not hex digits: %s\n", std::string(hex).c_str());
    return 2;
  }
  rawlink::send(iface, tavtest::frame(tavtest::pdu(1, 180, tlvs_of(id, port))), 1);
  return 0;
}

// Each sender is a neighbour of its own (its own device ID and port).
int run_flood(const char* iface, int senders, double seconds) {
  std::vector<rawlink::Frame> frames;
  for (int s = 0; s < senders; ++s)
    frames.push_back(tavtest::frame(
        tavtest::pdu(1, 180, tlvs_of("flood-" + std::to_string(s), "port" + std::to_string(s)))));
  std::printf("%ld\n", rawlink::flood(iface, frames, seconds));
  return 0;
}

// A neighbour whose report entry is long (about 1.5 KiB): long names and version text, many
// addresses, each neighbour with its own device ID and source address.
Bytes large_advertisement(long n) {
  const std::string id = "large-neighbour-" + std::to_string(n) + "-" + std::string(160, 'd');
  std::vector<Bytes> addresses;
  for (uchar i = 1; i <= 30; ++i) addresses.push_back(tavtest::ip_subfield(198, 51, 100, i));
  const Bytes tlvs = tavtest::concat(
      {tavtest::tlv(DeviceID, id), tavtest::address_tlv(addresses),
       tavtest::tlv(PortID, "port-" + std::string(190, 'p')),
       tavtest::tlv(Capabilities, tavtest::be32(0x29)), tavtest::tlv(Version, std::string(250, 'v')),
       tavtest::tlv(Platform, "Large Platform"), tavtest::many_hellos(2)});
  const Bytes source = {0x02, 0x00, 0x00, static_cast<uchar>(n >> 16), static_cast<uchar>(n >> 8),
                        static_cast<uchar>(n)};
  return tavtest::frame(tavtest::pdu(1, 180, tlvs), source);
}

int run_neighbours(const char* iface, long count, long first) {
  for (long n = first; n < first + count; ++n) rawlink::send(iface, large_advertisement(n), 1);
  return 0;
}

// The frame of neighbour n, its version text long enough to make it `bytes` long.
Bytes sized_advertisement(long n, size_t bytes) {
  const auto with_version = [n](size_t length) {
    const Bytes tlvs = tavtest::concat({tlvs_of("burst-" + std::to_string(n), "p"),
                                        tavtest::tlv(Version, std::string(length, 'v'))});
    return tavtest::frame(tavtest::pdu(1, 180, tlvs));
  };
  const size_t shortest = with_version(0).size();
  return with_version(bytes > shortest ? bytes - shortest : 0);
}

int run_burst(const char* iface, long count, size_t bytes, double seconds) {
  std::vector<rawlink::Frame> frames;
  for (long n = 0; n < count; ++n) frames.push_back(sized_advertisement(n, bytes));
  rawlink::send_spread(iface, frames, seconds);
  return 0;
}

int run_flood_distinct(const char* iface, int senders, double seconds, long count) {
  std::vector<std::vector<rawlink::Frame>> lists(static_cast<size_t>(senders));
  for (long n = 0; n < count; ++n)
    lists[static_cast<size_t>(n % senders)].push_back(
        tavtest::frame(tavtest::pdu(1, 180, tlvs_of("made-up-" + std::to_string(n), "p"))));
  std::printf("%ld\n", rawlink::flood_rotating(iface, lists, seconds));
  return 0;
}

int run_count(const char* iface, double seconds) {
  std::printf("%ld\n", rawlink::count(iface, seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "send" && (argc == 4 || argc == 5))
    return run_send(argv[2], argv[3], argc == 5 ? std::atol(argv[4]) : 1);
  if (mode == "flood" && argc == 5) return run_flood(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  if (mode == "count" && argc == 4) return run_count(argv[2], std::atof(argv[3]));
  if (mode == "flood-distinct" && argc == 6 && std::atoi(argv[3]) > 0)
    return run_flood_distinct(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atol(argv[5]));
  if (mode == "neighbours" && (argc == 4 || argc == 5))
    return run_neighbours(argv[2], std::atol(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
  if (mode == "burst" && argc == 6)
    return run_burst(argv[2], std::atol(argv[3]), std::strtoul(argv[4], nullptr, 10), std::atof(argv[5]));
  if (mode == "send-id" && (argc == 4 || argc == 5)) return run_send_id(argv[2], argv[3], argc == 5 ? argv[4] : "p");
  std::fprintf(stderr,
               "usage: frame_tool send IFACE CASE [COUNT] | flood IFACE SENDERS SECS | count IFACE SECS |\n"
               "       neighbours IFACE COUNT [FIRST] | flood-distinct IFACE SENDERS SECS COUNT |\n"
               "       burst IFACE COUNT BYTES SECS | send-id IFACE HEX [PORT]\n"
               "cases:");
  for (const auto& [name, make] : cases()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}
