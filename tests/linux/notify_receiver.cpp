// Stands in for the service manager's notification socket in the network-namespace tests:
//   notify_receiver PATH SECS   binds a datagram socket at PATH and prints each message
//                               received, one per line, until one holds READY=1 or SECS pass
// Exit status 0 when READY=1 came, 1 otherwise.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "notify_socket.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: notify_receiver PATH SECS\n");
    return 2;
  }
  const int fd = bind_notify_socket(argv[1]);
  if (fd < 0) {
    std::perror("notify_receiver: bind");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stol(argv[2]));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 1;
    char message[4096];
    const ssize_t n = recv(fd, message, sizeof message, 0);
    if (n <= 0) continue;
    const std::string_view text(message, static_cast<size_t>(n));
    std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    if (text.find("READY=1") != std::string_view::npos) return 0;
  }
}
