// The log: every printk call is one captured line, exactly as formatted.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/log.h"
#include "sim_host.h"

int printk(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, args);
  va_end(args);
  auto& h = sim::host();
  if (h.log_watch) h.log_watch(line);
  std::lock_guard lock(h.log_mutex);
  if (h.echo_log) std::fputs(line.c_str(), stderr);
  h.log.push_back(std::move(line));
  return n;
}

namespace sim {

std::vector<std::string> take_log() {
  auto& h = host();
  std::lock_guard lock(h.log_mutex);
  std::vector<std::string> lines;
  lines.swap(h.log);
  return lines;
}

void watch_log(std::function<void(const std::string& line)> watch) { host().log_watch = std::move(watch); }

}  // namespace sim
