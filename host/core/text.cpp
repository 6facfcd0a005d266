#include "host/text.h"

#include <cstdint>

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

size_t parse(const char* cp, size_t max, unsigned base, ulong& value) {
  size_t i = 0;
  auto at = [&](size_t k) { return k < max ? cp[k] : '\0'; };
  if (base == 0) {
    base = 10;
    if (at(0) == '0') {
      base = 8;
      if ((at(1) == 'x' || at(1) == 'X') && digit_value(at(2)) < 16) {
        base = 16;
        i = 2;
      }
    }
  } else if (base == 16 && at(0) == '0' && (at(1) == 'x' || at(1) == 'X')) {
    i = 2;
  }
  value = 0;
  while (at(i) != '\0') {
    const int d = digit_value(at(i));
    if (d >= static_cast<int>(base)) break;
    value = value * base + static_cast<ulong>(d);
    ++i;
  }
  return i;
}

}  // namespace

ulong simple_strtoul(const char* cp, char** endp, unsigned int base) {
  ulong value = 0;
  const size_t used = parse(cp, SIZE_MAX, base, value);
  if (endp) *endp = const_cast<char*>(cp + used);
  return value;
}

ulong simple_strntoul(const char* cp, size_t max, unsigned int base) {
  ulong value = 0;
  parse(cp, max, base, value);
  return value;
}
