// The frame check's walk over an advertisement's TLVs.
#include "tav_frame.h"

#include "tav_nt.h"
#include "tav_rcv.h"

namespace {

bool tav_fail_invalid(const char* trace_line) {
  tav_count(TRAFFIC_INVALID_PACKET);
  tav_trace("%s", trace_line);
  return false;
}

}  // namespace

bool tav_frame_check(std::span<const uchar> pdu, tav_frame& frame) {
  // Field by field: the walk is on every frame's path, and a whole new record costs more.
  frame.pdu_ = {};
  frame.has_port_id_ = false;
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
  frame.has_port_id_ = false;
  if (tav_event_debug_on()) printk("<7>TAV-EV: Device ID information is missing in packet\n");
  return tav_fail_invalid("tav_handle_packet() Missing Device ID information\n");
}
