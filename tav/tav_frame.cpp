// The frame check's walk over an advertisement's TLVs, and the steps over a checked frame.
#include "tav_frame.h"

#include "tav_nt.h"
#include "tav_rcv.h"

namespace {

// The TLV that starts at `pos`, when its head and its whole length lie within `tlvs`.
bool tav_tlv_at(std::span<const uchar> tlvs, size_t pos, std::span<const uchar>& item) {
  if (pos > tlvs.size() || tlvs.size() - pos < TAV_TLV_HEAD_LEN) return false;
  const ushort length = tav_get16(tlvs, pos + 2);
  if (length < TAV_TLV_HEAD_LEN || length > tlvs.size() - pos) return false;
  item = tlvs.subspan(pos, length);
  return true;
}

bool tav_fail_invalid(const char* trace_line) {
  tav_count(TRAFFIC_INVALID_PACKET);
  tav_trace("%s", trace_line);
  return false;
}

}  // namespace

bool tav_frame_check(std::span<const uchar> pdu, tav_frame& frame) {
  frame = tav_frame();
  if (pdu.size() < TAV_HDR_LEN) return false;  // the header check refuses it first
  const std::span<const uchar> tlvs = pdu.subspan(TAV_HDR_LEN);
  bool has_device_id = false;
  for (size_t pos = 0; pos < tlvs.size();) {
    const bool head_fits = tlvs.size() - pos >= TAV_TLV_HEAD_LEN;
    const ushort code = head_fits ? tav_get16(tlvs, pos) : 0;
    if (head_fits) tav_trace("tav_handle_packet() item_code %d\n", code);
    if (head_fits && tav_get16(tlvs, pos + 2) == 0) {
      if (tav_event_debug_on()) printk("<7>TAV-EV: Received item (type : %x) with length of zero\n", code);
      return tav_fail_invalid("tav_handle_packet() Received zero length item\n");
    }
    std::span<const uchar> bytes;
    if (!tav_tlv_at(tlvs, pos, bytes)) {
      if (tav_event_debug_on()) printk("<7>TAV-EV: Invalid TLV portion\n");
      return tav_fail_invalid("tav_handle_packet() Invalid TLV portion\n");
    }
    if (code == 0 || code > TAV_MAX_KNOWN_TLV_CODE) {
      if (tav_event_debug_on()) printk("<7>TAV-EV: Unrecognized type (0x%x) seen in TLV\n", code);
      tav_trace("tav_handle_packet() Unrecognized type in TLV\n");
    }
    if (code == DeviceID) {
      tav_trace("tav_handle_packet() TAV_DEVICE_NAME\n");
      frame.device_id_ = tav_tlv(code, bytes);
      has_device_id = true;
    } else if (code == PortID) {
      tav_trace("tav_handle_packet() TAV_PORT_ID_TYPE\n");
      frame.port_id_ = tav_tlv(code, bytes);
      frame.has_port_id_ = true;
    }
    pos += bytes.size();
  }
  if (has_device_id) {
    frame.pdu_ = pdu;
    return true;
  }
  frame = tav_frame();
  if (tav_event_debug_on()) printk("<7>TAV-EV: Device ID information is missing in packet\n");
  return tav_fail_invalid("tav_handle_packet() Missing Device ID information\n");
}

bool tav_frame_next(const tav_frame& frame, tav_tlv& item) {
  const std::span<const uchar> tlvs = frame.pdu_.size() < TAV_HDR_LEN ? std::span<const uchar>{} : frame.tlvs();
  // An item of this frame lies within its TLVs: the next starts where it ends.
  const size_t pos = item.bytes_.empty() ? 0 : static_cast<size_t>(item.bytes_.data() - tlvs.data()) + item.bytes_.size();
  std::span<const uchar> bytes;
  if (!tav_tlv_at(tlvs, pos, bytes)) return false;
  item = tav_tlv(tav_get16(bytes, 0), bytes);
  return true;
}
