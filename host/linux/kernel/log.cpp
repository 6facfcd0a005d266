// The log on stderr, each line as written, "<N>" level prefixes included (the journal
// takes them as priorities). One write per call, so lines from threads do not mix.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/log.h"

int printk(const char* fmt, ...) {
  char local[512];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(local, sizeof local, fmt, args);
  va_end(args);
  if (n <= 0) {
    va_end(again);
    return n;
  }
  std::string heap;
  const char* text = local;
  if (static_cast<size_t>(n) >= sizeof local) {
    heap.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(heap.data(), heap.size(), fmt, again);
    text = heap.data();
  }
  va_end(again);
  size_t done = 0;
  while (done < static_cast<size_t>(n)) {
    const ssize_t w = ::write(STDERR_FILENO, text + done, static_cast<size_t>(n) - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return n;
}
