// IEEE 802.2 LLC PDU: frame kinds, their encoding tables and views of the header bytes.
#pragma once

#include <array>

#include "host/types.h"

// Frame kinds, named as in IEEE 802.2; 13 is a hole.
enum llc_frame_kind : signed char {
  I_CMD = 0,
  RR_CMD = 1,
  RNR_CMD = 2,
  REJ_CMD = 3,
  DISC_CMD = 4,
  SABME_CMD = 5,
  I_RSP = 6,
  RR_RSP = 7,
  RNR_RSP = 8,
  REJ_RSP = 9,
  UA_RSP = 10,
  DM_RSP = 11,
  FRMR_RSP = 12,
  NO_FRAME_KIND = 13,
  UI_CMD = 14,
  XID_CMD = 15,
  TEST_CMD = 16,
  XID_RSP = 17,
  TEST_RSP = 18,
};

inline constexpr int LLC_FRAME_KINDS = 19;

inline constexpr std::array<uchar, LLC_FRAME_KINDS> cntl_byte_encode = {
    0x00, 0x01, 0x05, 0x09, 0x43, 0x7F, 0x00, 0x01, 0x05, 0x09,
    0x63, 0x0F, 0x87, 0xFF, 0x03, 0xBF, 0xE3, 0xBF, 0xE3};
inline constexpr std::array<uchar, LLC_FRAME_KINDS> cr_bit_encode = {
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
inline constexpr std::array<uchar, LLC_FRAME_KINDS> fr_length_encode = {
    4, 4, 4, 4, 3, 3, 4, 4, 4, 4, 3, 3, 3, 0, 3, 3, 3, 3, 3};

inline constexpr uchar LLC_SNAP_SAP = 0xAA;
inline constexpr uchar LLC_NULL_SAP = 0x00;
inline constexpr uchar LLC_U_PF_BIT = 0x10;  // poll/final bit of a U frame's control byte
inline constexpr char LLC_PF_POLL = 0x01;    // pf argument: set the poll/final bit
inline constexpr char LLC_PF_NULL_DSAP = 0x02;  // pf argument: DSAP 0x00

inline constexpr uchar mcast_addr[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};

// Views of the PDU bytes (bit 0 is the least significant bit of a byte).
struct frameptr {
  uchar* bytes;

  // pdu_hdr
  uchar& dsap() const { return bytes[0]; }
  uchar& ssap() const { return bytes[1]; }
  bool f1() const { return bytes[2] & 0x01; }
  bool f2() const { return bytes[2] & 0x02; }
  bool is_u_frame() const { return f1() && f2(); }
  // pdu_cntl
  uchar& byte1() const { return bytes[2]; }
  uchar& byte2() const { return bytes[3]; }
  // u_hdr
  uchar mm1() const { return (bytes[2] >> 2) & 0x03; }
  bool u_pflag() const { return bytes[2] & LLC_U_PF_BIT; }
  uchar mm2() const { return (bytes[2] >> 5) & 0x07; }
  uchar* u_info() const { return bytes + 3; }
  // i_hdr
  uchar ns() const { return bytes[2] >> 1; }
  bool i_pflag() const { return bytes[3] & 0x01; }
  uchar nr() const { return bytes[3] >> 1; }
  uchar* is_info() const { return bytes + 4; }
  // s_hdr
  uchar ss() const { return (bytes[2] >> 2) & 0x03; }
  bool s_pflag() const { return bytes[3] & 0x01; }
  // u_mm
  uchar mm() const { return bytes[2] >> 2; }
};
