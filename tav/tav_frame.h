// The checked view of a received advertisement. The frame check walks the PDU (the TAV
// header on) once; what it hands on is a tav_frame, whose walk yields its tav_tlv items.
// The intake looks up the sender by the frame's Device ID and Port ID items, the repeat
// check compares the frame's TLVs, and each decoder is handed one item and reads it
// through the bounded readers below: nothing reads where the check has not.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>

#include "host/types.h"

inline constexpr size_t TAV_HDR_LEN = 4;
inline constexpr size_t TAV_TLV_HEAD_LEN = 4;

// Wire numbers, most significant byte first, read only within `bytes`: one that would pass
// its end reads as 0 (the decoders check their lengths first, so none ever does).
inline uchar tav_get8(std::span<const uchar> bytes, size_t at) { return at < bytes.size() ? bytes[at] : 0; }
inline ushort tav_get16(std::span<const uchar> bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < 2) return 0;
  return static_cast<ushort>((bytes[at] << 8) | bytes[at + 1]);
}
inline uint tav_get32(std::span<const uchar> bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return 0;
  return (static_cast<uint>(bytes[at]) << 24) | (static_cast<uint>(bytes[at + 1]) << 16) |
         (static_cast<uint>(bytes[at + 2]) << 8) | bytes[at + 3];
}

// The value of a TLV: what follows its 4-byte head.
inline std::span<const uchar> tav_tlv_value(std::span<const uchar> item) {
  return item.size() < TAV_TLV_HEAD_LEN ? std::span<const uchar>{} : item.subspan(TAV_TLV_HEAD_LEN);
}

// The TLV that starts at `pos`, when its head and its whole length lie within `tlvs`.
inline bool tav_tlv_at(std::span<const uchar> tlvs, size_t pos, std::span<const uchar>& item) {
  if (pos > tlvs.size() || tlvs.size() - pos < TAV_TLV_HEAD_LEN) return false;
  const ushort length = tav_get16(tlvs, pos + 2);
  if (length < TAV_TLV_HEAD_LEN || length > tlvs.size() - pos) return false;
  item = tlvs.subspan(pos, length);
  return true;
}

class tav_frame;

// One TLV of a checked frame: its type and its bytes, head included, at least a head long
// and whole within the frame.
class tav_tlv {
 public:
  tav_tlv() = default;  // no TLV yet: the walk starts at the frame's first
  // A lone TLV's bytes, checked as the frame check checks each of a frame's TLVs: a head,
  // and a length of at least it within them (the item is that long); else no TLV, which
  // the decode table passes by. Implicit, so that a decoder may be handed the bytes.
  template <class Bytes>
    requires std::convertible_to<const Bytes&, std::span<const uchar>>
  tav_tlv(const Bytes& bytes) {  // NOLINT(google-explicit-constructor)
    std::span<const uchar> checked;
    if (tav_tlv_at(bytes, 0, checked)) *this = tav_tlv(tav_get16(checked, 0), checked);
  }
  tav_tlv(const uchar* data, size_t size) : tav_tlv(std::span<const uchar>(data, size)) {}
  ushort type() const { return type_; }
  std::span<const uchar> bytes() const { return bytes_; }
  std::span<const uchar> value() const { return tav_tlv_value(bytes_); }

 private:
  tav_tlv(ushort type, std::span<const uchar> bytes) : type_(type), bytes_(bytes) {}
  ushort type_ = 0;
  std::span<const uchar> bytes_;
  friend bool tav_frame_check(std::span<const uchar> pdu, tav_frame& frame);
  friend bool tav_frame_next(const tav_frame& frame, tav_tlv& item);
};

// A PDU whose TLVs each have a head and a length of at least it, lie within it and fill
// it exactly, with a Device ID among them. Its header's length, version and checksum are
// checked before (tav_header_valid).
class tav_frame {
 public:
  // Empty until tav_frame_check fills it: no TLVs, and version and hold time 0.
  tav_frame() = default;
  uchar version() const { return filled() ? pdu_[0] : 0; }
  uchar ttl() const { return filled() ? pdu_[1] : 0; }
  // The header and the TLVs, as checked.
  std::span<const uchar> pdu() const { return filled() ? pdu_ : std::span<const uchar>{}; }
  // Everything after the header: what a repeated advertisement is compared by.
  std::span<const uchar> tlvs() const { return filled() ? pdu_.subspan(TAV_HDR_LEN) : std::span<const uchar>{}; }
  // The last Device ID, and the last Port ID when there is one.
  tav_tlv device_id() const { return filled() ? device_id_ : tav_tlv(); }
  const tav_tlv* port_id() const { return filled() && has_port_id_ ? &port_id_ : nullptr; }

 private:
  bool filled() const { return pdu_.size() >= TAV_HDR_LEN; }
  std::span<const uchar> pdu_;
  tav_tlv device_id_;
  tav_tlv port_id_;
  bool has_port_id_ = false;
  friend bool tav_frame_check(std::span<const uchar> pdu, tav_frame& frame);
  friend bool tav_frame_next(const tav_frame& frame, tav_tlv& item);
};

// Walks the TLVs of a PDU whose header passed, with the walk's trace and debug lines; fills
// `frame` and returns true when they are sound, else counts the PDU invalid.
bool tav_frame_check(std::span<const uchar> pdu, tav_frame& frame);

// Steps `item` to the frame's next TLV (from a default item: its first); false past the last.
//   for (tav_tlv item; tav_frame_next(frame, item);) ...
inline bool tav_frame_next(const tav_frame& frame, tav_tlv& item) {
  const std::span<const uchar> tlvs = frame.tlvs();
  // An item of this frame lies within its TLVs: the next starts where it ends.
  const size_t pos =
      item.bytes_.empty() ? 0 : static_cast<size_t>(item.bytes_.data() - tlvs.data()) + item.bytes_.size();
  std::span<const uchar> bytes;
  if (!tav_tlv_at(tlvs, pos, bytes)) return false;
  item = tav_tlv(tav_get16(bytes, 0), bytes);
  return true;
}
