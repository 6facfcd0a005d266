// Clients of tavd's control socket that tavctl would never be, for the netns tests:
//   control_clients hold SOCKET COUNT REPEAT LINE
//       opens COUNT connections, sends LINE REPEAT times on each in one write and never
//       reads; prints "held N refused M" once the daemon had time to refuse, then waits
//       to be killed
//   control_clients wait-close SOCKET [TEXT]
//       one connection that sends TEXT (nothing) and reads until the daemon closes it;
//       prints the seconds that took
//   control_clients serve SOCKET
//       binds SOCKET and answers every connection with {"ok":true}; prints each byte count
//       it receives
//   control_clients answer SOCKET FILE DRIP_MS LISTEN_UID
//       a server that is not tavd: binds SOCKET (as the user it runs as), then listens as
//       LISTEN_UID (-1: as itself), and answers each request line with FILE's bytes, one
//       byte every DRIP_MS milliseconds (0: at once); prints "request LINE" for each
//   control_clients stale SOCKET
//       binds SOCKET and exits: a socket file that nobody serves
//   control_clients ask SOCKET LINE
//       sends LINE as one request and prints the answer's line; exit status 1 (and
//       connect's error on stderr) when SOCKET cannot be opened
#include <sys/socket.h>
#include <fstream>
#include <iterator>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_un address_of(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return address;
}

int connected(const char* path) {
  const sockaddr_un address = address_of(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

int bound(const char* path) {
  const sockaddr_un address = address_of(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

bool refused(int fd) {
  char head[64] = {};
  const ssize_t n = recv(fd, head, sizeof head - 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && std::strstr(head, "too many") != nullptr;
}

int hold(const char* path, int count, int repeat, const std::string& line) {
  std::string text;
  for (int i = 0; i < repeat; ++i) text += line + "\n";
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    fds.push_back(connected(path));
    send_all(fds.back(), text);
  }
  sleep(1);
  int refusals = 0;
  for (const int fd : fds) refusals += refused(fd) ? 1 : 0;
  std::printf("held %d refused %d\n", count - refusals, refusals);
  std::fflush(stdout);
  for (;;) pause();
}

int wait_close(const char* path, const std::string& text) {
  const int fd = connected(path);
  const auto start = std::chrono::steady_clock::now();
  send_all(fd, text);
  char buffer[4096];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  std::printf("%.1f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

int ask(const char* path, const std::string& line) {
  const int fd = connected(path);
  send_all(fd, line + "\n");
  std::string answer;
  char c = 0;
  while (recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  std::printf("%s\n", answer.c_str());
  return 0;
}

int serve(const char* path) {
  const int listener = bound(path);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    send_all(fd, "{\"ok\":true}\n");
    char buffer[4096];
    ssize_t total = 0, n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) total += n;
    std::printf("received %zd\n", total);
    std::fflush(stdout);
    close(fd);
  }
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  return line;
}

int answer(const char* path, const char* file, int drip_ms, int listen_uid) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const sockaddr_un address = address_of(path);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    return 1;
  }
  // The listener's credentials are taken at listen(): a file root made, served by another.
  if (listen_uid >= 0 && setresuid(listen_uid, listen_uid, listen_uid) != 0) {
    std::perror("setresuid");
    return 1;
  }
  if (listen(listener, 8) != 0) {
    std::perror("listen");
    return 1;
  }
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::printf("request %s\n", read_line(fd).c_str());
    std::fflush(stdout);
    if (drip_ms == 0) {
      send_all(fd, text);
    } else {
      for (const char c : text) {
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        usleep(static_cast<useconds_t>(drip_ms) * 1000);
      }
    }
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "hold" && argc == 6) return hold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  if (mode == "wait-close" && (argc == 3 || argc == 4)) return wait_close(argv[2], argc == 4 ? argv[3] : "");
  if (mode == "serve" && argc == 3) return serve(argv[2]);
  if (mode == "answer" && argc == 6) return answer(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "stale" && argc == 3) return bound(argv[2]) >= 0 ? 0 : 1;
  if (mode == "ask" && argc == 4) return ask(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: control_clients hold SOCKET COUNT REPEAT LINE | wait-close SOCKET [TEXT] | serve SOCKET |\n"
               "       answer SOCKET FILE DRIP_MS LISTEN_UID | stale SOCKET | ask SOCKET LINE\n");
  return 2;
}
