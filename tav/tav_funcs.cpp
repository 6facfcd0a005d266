// Frame format: the checksum; interface data gathering and the advertisement encoder.
#include <cstdio>
#include <cstring>

#include "tav.h"
#include "tav_nt.h"

// Internet-style sum of 16-bit words read low byte first; an odd last byte counts as a
// signed low-order byte. The receiver uses the same function, so this is the wire format.
ushort tav_checksum(const uchar* p, int count) {
  tav_trace("tav_checksum()\n");
  long long sum = 0;
  int i = 0;
  for (; count - i >= 2; i += 2) sum += p[i] + 256LL * p[i + 1];
  if (count - i == 1) sum += 256LL * static_cast<signed char>(p[i]);
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<ushort>(~sum);
}
