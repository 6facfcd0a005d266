// Random bytes on the simulated host: a fixed sequence from every reset, so runs repeat.
#include <cstdint>
#include <cstring>

#include "host/random.h"
#include "sim_host.h"

void get_random_bytes(void* buf, int nbytes) {
  auto* out = static_cast<unsigned char*>(buf);
  for (int i = 0; i < nbytes; i += 8) {
    // splitmix64
    uint64_t z = (sim::host().random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out + i, &z, static_cast<size_t>(nbytes - i < 8 ? nbytes - i : 8));
  }
}
