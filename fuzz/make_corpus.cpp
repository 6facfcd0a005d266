// Writes the fuzz seed corpus: valid frames of several shapes and a few broken ones, each
// with the two control bytes the fuzz target reads first.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/tav_frames.h"

using namespace tavtest;

namespace {

Bytes snap_sub(ushort ethertype, Bytes address) {
  const Bytes head = {0x02, 0x08, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uchar>(ethertype >> 8),
                      static_cast<uchar>(ethertype), 0x00, static_cast<uchar>(address.size())};
  return concat({head, address});
}

Bytes every_family() {
  const Bytes subfields = concat({Bytes{0x01, 0x01, 0xCC, 0x00, 0x04, 10, 0, 0, 1},
                                  Bytes{0x01, 0x01, 0x81, 0x00, 0x05, 0x49, 0, 1, 2, 3},
                                  snap_sub(0x6003, {0x04, 0x11}), snap_sub(0x809B, {0, 0x2A, 7}),
                                  snap_sub(0x8137, Bytes(10, 0x5A)), snap_sub(0x80C4, {1, 2}),
                                  Bytes{0x01, 0x01, 0x8E, 0x00, 0x01, 9}});
  return tlv(Address, concat({be32(7), subfields}));
}

Bytes received_only_tlvs() {
  return concat({tlv(8, Bytes{0, 0, 0x0C, 0x01, 0x12, 1, 2, 3}), tlv(8, Bytes{0, 0, 0x0C, 0x01, 0x13}),
                 tlv(9, "lab-domain"), tlv(10, Bytes{0, 100}), tlv(11, Bytes{1}), tlv(7, Bytes{10, 0, 0, 0, 8}),
                 tlv(30, "unknown")});
}

// The appliance's own advertisement with its built-in version and platform texts.
Bytes appliance_frame() {
  const Bytes tlvs = concat({tlv(DeviceID, "node1(SN42)"), tlv(Address, ip_address_value(192, 0, 2, 10)),
                             tlv(PortID, "eth0"), tlv(Capabilities, be32(0x10)),
                             tlv(Version, Bytes(VERSION, VERSION + VERSION_LEN)),
                             tlv(Platform, Bytes(PLATFORM, PLATFORM + PLATFORM_LEN))});
  return frame(pdu(1, 180, tlvs));
}

void write_seed(const std::string& dir, const std::string& name, uchar control, uchar when,
                const Bytes& whole_frame) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(static_cast<char>(control));
  out.put(static_cast<char>(when));
  out.write(reinterpret_cast<const char*>(whole_frame.data() + ETH_HLEN),
            static_cast<std::streamsize>(whole_frame.size() - ETH_HLEN));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const uchar lines = 1, traces = 2;
  const uchar fault_at = [](int n) { return static_cast<uchar>(4 | (n << 3)); }(2);
  write_seed(dir, "typical", 0, 0, advertisement("R1", "Gi0/1"));
  write_seed(dir, "typical-logged", lines | traces, 0, advertisement("R1", "Gi0/1"));
  write_seed(dir, "appliance", lines, 1, appliance_frame());
  write_seed(dir, "received-only-v2", lines, 0, advertisement("SW-2", "Te1/0/1", 120, received_only_tlvs(), 2));
  write_seed(dir, "every-family", lines, 0,
             frame(pdu(1, 180, concat({tlv(DeviceID, "R3"), every_family(), tlv(PortID, "p")}))));
  write_seed(dir, "long-names", 0, 0, advertisement(std::string(300, 'D'), std::string(40, 'P')));
  write_seed(dir, "device-id-only", 0, 0, frame(pdu(1, 60, tlv(DeviceID, "min"))));
  write_seed(dir, "ttl0-aged", lines, 20 << 2, advertisement("R4", "p", 0));
  write_seed(dir, "no-memory", lines | traces | 4, 0, advertisement("R5", "p", 180, received_only_tlvs()));
  write_seed(dir, "no-memory-at-2", lines | fault_at, 0, advertisement("R6", "p", 180, received_only_tlvs()));
  write_seed(dir, "bad-checksum", lines, 2, frame(pdu(1, 180, tlv(DeviceID, "R7"), 0x1234)));
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f\\";
  const std::string forged = "\n\n-------------------------\nDevice ID: FORGED\ntavCacheDeviceId: FORGED";
  write_seed(dir, "control-bytes", 0, 0,
             frame(pdu(1, 180, concat({tlv(DeviceID, "R9" + controls), tlv(PortID, controls.substr(0, 29)),
                                       tlv(Platform, controls), tlv(Version, controls), tlv(9, controls.substr(0, 32))}))));
  write_seed(dir, "forged-lines", 0, 0,
             frame(pdu(1, 180, concat({tlv(DeviceID, "R10" + forged), tlv(PortID, "p\n-"), tlv(Version, "1.0" + forged),
                                       tlv(Platform, "X\ntavCache")}))));
  // The version's first line, which the reports start themselves.
  write_seed(dir, "version-starts-with-label", 0, 0,
             frame(pdu(1, 180, concat({tlv(DeviceID, "R11"), tlv(PortID, "p"), tlv(Version, "Device ID: FORGED")}))));
  write_seed(dir, "version-starts-with-mib-label", 0, 0,
             frame(pdu(1, 180, concat({tlv(DeviceID, "R12"), tlv(PortID, "p"), tlv(Version, "tavCacheDeviceId: FORGED")}))));
  write_seed(dir, "escapes-fill-the-room", 0, 0,
             frame(pdu(1, 180, concat({tlv(DeviceID, std::string(1200, '\x1b')), tlv(Version, std::string(300, '\\'))}))));
  write_seed(dir, "zero-fill", lines, 0, frame(pdu(2, 180, concat({tlv(DeviceID, "R8"), Bytes(4, 0)}))));
  return 0;
}
