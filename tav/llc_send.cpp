// LLC transmit: wraps a payload in an 802.2 header of the chosen frame kind and has the
// interface put the 802.3 header with the protocol's multicast destination in front.
#include <cstring>

#include "llc_frame.h"
#include "tav.h"

namespace {

inline constexpr unsigned LLC_HEADROOM = 16;
inline constexpr unsigned LLC_MAX_PDU = 0xFFFF;

bool valid_frame_kind(signed char type) {
  return type >= 0 && type < LLC_FRAME_KINDS && type != NO_FRAME_KIND;
}

void fill_llc_header(frameptr pdu, signed char type, char pf) {
  pdu.dsap() = (pf & LLC_PF_NULL_DSAP) ? LLC_NULL_SAP : LLC_SNAP_SAP;
  pdu.ssap() = static_cast<uchar>(LLC_SNAP_SAP + cr_bit_encode[type]);
  uchar control = cntl_byte_encode[type];
  if ((control & 0x03) == 0x03) {
    if (pf & LLC_PF_POLL) control |= LLC_U_PF_BIT;
    pdu.byte1() = control;
  } else {
    pdu.byte1() = control;
    printk("<3> *ERROR* TAV: Not a UFRAME\n");
  }
}

}  // namespace

void tav_llc_sendpdu(net_device* dev, signed char type, char pf, int data_len,
                     const uchar* pdu_data) {
  tav_trace("tav_llc_sendpdu(): Begin\n");
  // Kind 13 is a hole in the tables, and a header and payload must fit the 16-bit length.
  if (!dev || !dev->hard_header || !valid_frame_kind(type) || data_len < 0 ||
      static_cast<unsigned>(data_len) > LLC_MAX_PDU - fr_length_encode[type]) {
    printk("<3> *ERROR* TAV: tav_llc_sendpdu() refused frame kind %d, length %d\n", type, data_len);
    return;
  }
  const ushort fl = static_cast<ushort>(fr_length_encode[type] + data_len);
  sk_buff* skb = alloc_skb(fl + LLC_HEADROOM, GFP_ATOMIC);
  if (!skb) {
    tav_trace("<7>TAV: skb_alloc() in tav_llc_sendpdu() failed\n");
    printk(TAV_NO_MEMORY_LINE);
    return;
  }
  skb_reserve(skb, LLC_HEADROOM);
  skb->dev = dev;
  frameptr pdu{skb_put(skb, fl)};
  std::memset(pdu.bytes, 0, fl);
  fill_llc_header(pdu, type, pf);
  if (data_len > 0) std::memcpy(pdu.is_u_frame() ? pdu.u_info() : pdu.is_info(), pdu_data, data_len);
  dev->hard_header(skb, dev, ETH_P_802_3, mcast_addr, nullptr, fl);
  skb->network_header = skb->data + dev->hard_header_len;
  skb->dev = dev;
  dev_queue_xmit(skb);
}
