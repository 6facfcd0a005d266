// Stands in for the service manager's descriptor store in the network-namespace tests:
//   fd_store PATH SECS PROGRAM ARGS...   binds a datagram socket at PATH, waits at most SECS
//                                        for a message that holds FDSTORE=1 and one
//                                        descriptor, prints it, and runs PROGRAM with that
//                                        descriptor as 3, as systemd passes a stored one
// Exit status 1 when no such message came, 2 on a bad command line or socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "notify_socket.h"

namespace {

// The descriptor that came with one message, or -1; the text in `text`.
int receive(int socket, std::string& text) {
  char message[4096];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec io{message, sizeof message};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  if (n <= 0) return -1;
  text.assign(message, static_cast<size_t>(n));
  const cmsghdr* rights = CMSG_FIRSTHDR(&header);
  if (!rights || rights->cmsg_type != SCM_RIGHTS || rights->cmsg_len != CMSG_LEN(sizeof(int))) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fd_store PATH SECS PROGRAM ARGS...\n");
    return 2;
  }
  const int socket_fd = bind_notify_socket(argv[1]);
  if (socket_fd < 0) {
    std::perror("fd_store: bind");
    return 2;
  }
  pollfd p{socket_fd, POLLIN, 0};
  std::string text;
  int fd = -1;
  while (fd < 0) {
    if (poll(&p, 1, std::stoi(argv[2]) * 1000) <= 0) return 1;
    fd = receive(socket_fd, text);
  }
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  if (text.find("FDSTORE=1") == std::string::npos || dup2(fd, 3) != 3) return 1;
  execvp(argv[3], argv + 3);
  std::perror("fd_store: exec");
  return 2;
}
