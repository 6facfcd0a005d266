// Random bytes from the kernel's pool.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "host/log.h"
#include "host/random.h"

void get_random_bytes(void* buf, int nbytes) {
  auto* out = static_cast<char*>(buf);
  size_t done = 0;
  while (done < static_cast<size_t>(nbytes)) {
    const ssize_t n = getrandom(out + done, static_cast<size_t>(nbytes) - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // No key without randomness: better to stop than to run with a guessable one.
      printk("<2>host: getrandom failed: %s\n", std::strerror(errno));
      std::abort();
    }
  }
}
