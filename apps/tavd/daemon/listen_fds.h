// The descriptors the service manager passed to this process by name ($LISTEN_FDS,
// $LISTEN_FDNAMES, $LISTEN_PID of sd_listen_fds(3)): what its descriptor store holds for the
// service, in an order of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavd {

inline constexpr int kFirstListenFd = 3;  // SD_LISTEN_FDS_START

// The descriptor passed under NAME, or -1 when none is (or the variables are another
// process's, inherited).
inline int passed_descriptor(std::string_view name) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  const char* names = std::getenv("LISTEN_FDNAMES");
  if (!pid || !count || !names) return -1;
  long owner = 0;
  int fds = 0;
  const std::string_view pid_text(pid), count_text(count);
  if (std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), owner).ec != std::errc() ||
      owner != getpid() ||
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), fds).ec != std::errc())
    return -1;
  std::string_view rest(names);
  for (int index = 0; index < fds; ++index) {
    const size_t colon = rest.find(':');
    if (rest.substr(0, colon) == name) return kFirstListenFd + index;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return -1;
}

// The descriptor passed under NAME when it is a socket, or -1: a number that is no socket
// came with variables from elsewhere, and is one of this process's own.
inline int passed_socket(std::string_view name) {
  const int fd = passed_descriptor(name);
  struct stat st{};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? fd : -1;
}

}  // namespace tavd
