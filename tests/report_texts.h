// The report texts that the appliance's management software parses, byte for byte.
#pragma once

#include <string>

namespace reporttest {

inline size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

inline const std::string kSeparator = "\n-------------------------\n";

// SW-CORE-1 with an IP and a CLNS address, version, one protocol hello, domain, native
// VLAN and full duplex, heard on eth0 with 153 seconds of hold time left.
inline const std::string kDetailExample =
    "\n-------------------------"
    "\nDevice ID: SW-CORE-1"
    "\nEntry address(es): "
    "\n  IP address: 192.0.2.17"
    "\n  CLNS address: 490001.1111.2222.3333.00"
    "\nPlatform: PLAT-A1,  Capabilities: Router Switch IGMP "
    "\nInterface: eth0,  Port ID (outgoing port): Ethernet0/3"
    "\nHoldtime : 153 sec"
    "\n"
    "\nVersion :"
    "\nExampleOS 5.2"
    "\nBuild 41"
    "\n"
    "\nadvertisement version: 2"
    "\nProtocol Hello:  OUI=0x0a0b0c, Protocol ID=0x0112; payload len=4, value=01020304"
    "\nGRM Management Domain: 'lab'"
    "\nNative VLAN: 10"
    "\nDuplex: full"
    "\n";

// The same neighbour without addresses, version, hellos and domain, capabilities 0, no
// native VLAN, duplex not reported.
inline const std::string kDetailPlainExample =
    "\n-------------------------"
    "\nDevice ID: SW-CORE-1"
    "\nEntry address(es): "
    "\nPlatform: PLAT-A1,  Capabilities: "
    "\nInterface: eth0,  Port ID (outgoing port): Ethernet0/3"
    "\nHoldtime : 153 sec"
    "\n"
    "\nadvertisement version: 2"
    "\n";

// The full neighbour as a MIB block, heard on interface index 2 with device index 5.
inline const std::string kMibExample =
    "\n-------------------------"
    "\ntavCacheIfIndex: 2"
    "\ntavCacheDeviceIndex: 5"
    "\ntavCacheAddress_received: TRUE"
    "\ntavCacheAddressType: 1"
    "\ntavCacheAddress_len: 4"
    "\ntavCacheAddress: c0 00 02 11"
    "\ntavCacheVersion_received: TRUE"
    "\ntavCacheVersion_len: 22"
    "\ntavCacheVersion: "
    "\nExampleOS 5.2"
    "\nBuild 41"
    "\ntavCacheDeviceId_len: 9"
    "\ntavCacheDeviceId: SW-CORE-1"
    "\ntavCacheDevicePort_received: TRUE"
    "\ntavCacheDevicePort_len: 11"
    "\ntavCacheDevicePort: Ethernet0/3"
    "\ntavCachePlatform_received: TRUE"
    "\ntavCachePlatform_len: 7"
    "\ntavCachePlatform: PLAT-A1"
    "\ntavCacheCapabilities_len: 4"
    "\ntavCacheCapabilities: 00 00 00 29"
    "\ntavCacheGRMMgmtDomain_received: TRUE"
    "\ntavCacheGRMMgmtDomain_len: 3"
    "\ntavCacheGRMMgmtDomain: lab"
    "\ntavCacheNativeVLAN: 10"
    "\ntavCacheDuplex: 3"
    "\n";

// Every counter at zero.
inline const std::string kTrafficZero =
    "\nTAV counters :"
    "\n\tTotal packets Output: 0, Input: 0"
    "\n\tHdr syntax: 0, Chksum error: 0, Encaps failed: 0"
    "\n\tNo memory: 0, Invalid packet: 0, Fragmented: 0"
    "\n\tTAV version 1 advertisements Output: 0, Input: 0"
    "\n\tTAV version 2 advertisements Output: 0, Input: 0"
    "\n";

}  // namespace reporttest
