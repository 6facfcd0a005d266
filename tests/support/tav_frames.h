// Builds TAV frames for tests: TLVs, the TAV header with its checksum, SNAP, LLC and the
// 802.3 header. Each piece is a byte vector so a test can break any one of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tav.h"
#include "tav_nt.h"

namespace tavtest {

using Bytes = std::vector<uchar>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One TLV: code, length (value + 4 unless given), value.
inline Bytes tlv(ushort code, const Bytes& value, int length = -1) {
  const unsigned len = length < 0 ? static_cast<unsigned>(value.size() + 4) : static_cast<unsigned>(length);
  Bytes out = {static_cast<uchar>(code >> 8), static_cast<uchar>(code), static_cast<uchar>(len >> 8),
               static_cast<uchar>(len)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
inline Bytes tlv(ushort code, std::string_view text) { return tlv(code, bytes_of(text)); }

inline Bytes be32(uint32_t v) {
  return {static_cast<uchar>(v >> 24), static_cast<uchar>(v >> 16), static_cast<uchar>(v >> 8),
          static_cast<uchar>(v)};
}

// An Address TLV value with one IPv4 sub-field.
inline Bytes ip_address_value(uchar a, uchar b, uchar c, uchar d) {
  return concat({be32(1), Bytes{0x01, 0x01, 0xCC, 0x00, 0x04, a, b, c, d}});
}

// Address sub-fields: NLPID for IP (CC) and CLNS (81), 802.2 for the EtherType families.
inline Bytes ip_subfield(uchar a, uchar b, uchar c, uchar d) { return {0x01, 0x01, 0xCC, 0x00, 0x04, a, b, c, d}; }
inline Bytes clns_subfield(const Bytes& nsap) {
  return concat({Bytes{0x01, 0x01, 0x81, 0x00, static_cast<uchar>(nsap.size())}, nsap});
}
inline Bytes snap_subfield(ushort ethertype, const Bytes& address) {
  return concat({Bytes{0x02, 0x08, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uchar>(ethertype >> 8),
                       static_cast<uchar>(ethertype), 0x00, static_cast<uchar>(address.size())},
                 address});
}

// An Address TLV announcing `count` addresses, with the sub-fields that follow.
inline Bytes address_tlv(int count, const std::vector<Bytes>& subfields) {
  Bytes value = be32(static_cast<uint32_t>(count));
  for (const auto& s : subfields) value.insert(value.end(), s.begin(), s.end());
  return tlv(Address, value);
}
inline Bytes address_tlv(const std::vector<Bytes>& subfields) {
  return address_tlv(static_cast<int>(subfields.size()), subfields);
}

inline Bytes hello_tlv(const Bytes& oui, ushort id, const Bytes& payload) {
  return tlv(TAV_PROTOCOL_HELLO_TYPE,
             concat({oui, Bytes{static_cast<uchar>(id >> 8), static_cast<uchar>(id)}, payload}));
}

// n protocol-hello TLVs, each with the largest payload.
inline Bytes many_hellos(int n) {
  Bytes out;
  for (int i = 0; i < n; i++) {
    const Bytes h = hello_tlv({1, 2, 3}, static_cast<ushort>(i), Bytes(27, 0xee));
    out.insert(out.end(), h.begin(), h.end());
  }
  return out;
}

// The PDU: TAV header (version, ttl, checksum) and the TLVs. The checksum is computed
// unless `checksum` is given.
inline Bytes pdu(uchar version, uchar ttl, const Bytes& tlvs, int checksum = -1) {
  Bytes out = {version, ttl, 0, 0};
  out.insert(out.end(), tlvs.begin(), tlvs.end());
  const ushort sum = checksum < 0 ? tav_checksum(out.data(), static_cast<int>(out.size()))
                                  : static_cast<ushort>(checksum);
  out[2] = static_cast<uchar>(sum & 0xff);
  out[3] = static_cast<uchar>(sum >> 8);
  return out;
}

inline const Bytes kLlcSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00};
inline const Bytes kMulticast = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};

// The whole frame from the 802.3 header on: destination, source, length, LLC/SNAP, PDU.
inline Bytes frame(const Bytes& pdu_bytes, const Bytes& source = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99},
                   const Bytes& llc_snap = kLlcSnap) {
  const size_t len = llc_snap.size() + pdu_bytes.size();
  return concat({kMulticast, source, Bytes{static_cast<uchar>(len >> 8), static_cast<uchar>(len)},
                 llc_snap, pdu_bytes});
}

// A typical neighbour advertisement: device ID, address, port ID, capabilities, version,
// platform, and any further TLVs.
inline Bytes advertisement(std::string_view device_id, std::string_view port_id, uchar ttl = 180,
                           const Bytes& extra_tlvs = {}, uchar version = 1) {
  const Bytes tlvs = concat({tlv(DeviceID, device_id), tlv(Address, ip_address_value(192, 0, 2, 17)),
                             tlv(PortID, port_id), tlv(Capabilities, be32(0x29)),
                             tlv(Version, "ExampleOS 5.2\nBuild 41"), tlv(Platform, "PLAT-A1"),
                             extra_tlvs});
  return frame(pdu(version, ttl, tlvs));
}

}  // namespace tavtest
