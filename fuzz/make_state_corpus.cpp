// Writes the state fuzz seed corpus: images of tables of several shapes, and a few broken
// ones, each with the control byte the fuzz target reads first.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/sim.h"
#include "running_module.h"
#include "support/tav_frames.h"
#include "tav_state.h"

using namespace tavtest;

namespace {

void learn_varied() {
  const Bytes extras = concat({hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {1, 2, 3, 4}), hello_tlv({0, 0, 0x0c}, 1, {}),
                               tlv(9, "lab"), tlv(10, Bytes{0x00, 0x0a}), tlv(11, Bytes{0x01})});
  sim::receive("eth0", advertisement("SW-CORE-1", "Ethernet0/3", 180, extras, 2));
  sim::receive("eth1", advertisement("SW-CORE-1", "Ethernet0/3", 150));
  const Bytes addresses = address_tlv({ip_subfield(10, 0, 0, 1), clns_subfield({0x49, 0, 1, 0x11, 0x11, 0x22}),
                                       snap_subfield(0x6003, {0x04, 0x11}), snap_subfield(0x809B, {0, 0x2A, 7}),
                                       snap_subfield(0x8137, Bytes(10, 0x5a))});
  sim::receive("eth0", frame(pdu(1, 90, concat({tlv(DeviceID, "edge\nsw"), addresses, tlv(PortID, "Gi1/10"),
                                                tlv(Version, Bytes(VERSION, VERSION + VERSION_LEN)),
                                                tlv(Platform, Bytes(PLATFORM, PLATFORM + PLATFORM_LEN))}))));
  sim::receive("eth1", frame(pdu(1, 60, concat({tlv(DeviceID, Bytes{'n', 0, 'u', 'l'}), tlv(Platform, "P\x01")}))));
}

Bytes image_now() {
  tav_state_image image;
  tav_state_save(&image);
  Bytes bytes(image.data, image.data + image.len);
  kfree(image.data);
  return bytes;
}

void write(const std::string& dir, const char* name, uchar control, const Bytes& image) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(static_cast<char>(control));
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: state_fuzz_corpus DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  tav_fuzz::load_module();
  write(dir, "empty-table", 0, image_now());
  learn_varied();
  const Bytes varied = image_now();
  write(dir, "varied", 0, varied);
  write(dir, "varied-resealed", 3, varied);
  write(dir, "varied-no-memory", 4 | (3 << 3), varied);
  write(dir, "varied-cut", 1, Bytes(varied.begin(), varied.end() - 7));
  Bytes other_format = varied;
  other_format[9] = 2;
  write(dir, "other-format", 0, other_format);
  tav_clear_table();
  for (int i = 0; i < 40; i++)
    sim::receive(i % 2 ? "eth1" : "eth0", advertisement("node-" + std::to_string(i), "p" + std::to_string(i % 3)));
  write(dir, "forty", 0, image_now());
  cleanup_module();
  return 0;
}
