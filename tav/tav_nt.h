// The TAV wire vocabulary: TLV codes, protocol identifiers and the built-in texts.
#pragma once

#include "host/types.h"
#include "tav_names.h"

enum TAV_TLV_TYPE : ushort {
  DeviceID = 1,
  Address = 2,
  PortID = 3,
  Capabilities = 4,
  Version = 5,
  Platform = 6,
  IPPrefix = 7,
};

// Codes the receiver also knows.
inline constexpr ushort TAV_PROTOCOL_HELLO_TYPE = 8;
inline constexpr ushort TAV_GRM_MGMT_DOMAIN_TYPE = 9;
inline constexpr ushort TAV_NATIVE_VLAN_TYPE = 10;
inline constexpr ushort TAV_DUPLEX_TYPE = 11;
inline constexpr ushort TAV_MAX_KNOWN_TLV_CODE = 23;

enum TAV_PROTOCOL_ID : int {
  ISO_CLNS = 0,
  IP = 1,
  Pv6 = 2,
  DECNET = 3,
  AppleTalk = 4,
  IPX = 5,
  VINES = 6,
  XNS = 7,
  Apollo = 8,
};

// Protocol types of an address sub-field.
inline constexpr uchar TAV_NLPID_FORMAT = 1;
inline constexpr uchar TAV_8022_FORMAT = 2;
inline constexpr uchar TAV_NLPID_LEN = 1;
inline constexpr uchar TAV_8022_LEN = 8;

inline constexpr uchar TAV_PROTOCOL_ISO_CLNS = 0x81;
inline constexpr uchar TAV_PROTOCOL_IP = 0xCC;
inline constexpr uchar TAV_PROTOCOL_DECNET[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x60, 0x03};
inline constexpr uchar TAV_PROTOCOL_AppleTalk[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x80, 0x9B};
inline constexpr uchar TAV_PROTOCOL_IPX[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37};
inline constexpr uchar TAV_PROTOCOL_VINES[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x80, 0xC4};
inline constexpr uchar TAV_PROTOCOL_XNS[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x60, 0x00};
inline constexpr uchar TAV_PROTOCOL_Apollo[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x80, 0x19};

inline constexpr int IP_ADDR_LEN = 4;

// Capability bits: TAV_CAP_* in tav_names.h, with their names.

// The built-in version text: a first line, a line feed, a 64-character notice that ends in
// "<unknown-version>", and its NUL; sent with the NUL.
inline constexpr char VERSION[] =
    "Orvel Strata Gateway\n"
    "The software release of this unit is not known <unknown-version>";
inline constexpr int VERSION_LEN = 86;
static_assert(sizeof(VERSION) == VERSION_LEN, "the built-in version text is 86 bytes");

inline constexpr char PLATFORM[] = "orvel MRX4410-QTA500";
inline constexpr int PLATFORM_LEN = 21;
static_assert(sizeof(PLATFORM) == PLATFORM_LEN, "the built-in platform text is 21 bytes");
