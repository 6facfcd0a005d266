// The address --metrics-listen names: "ADDR:PORT" with an IPv4 address, or "[ADDR]:PORT"
// with an IPv6 one; the port 1 to 65535.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tavd::metrics {

struct ListenAddress {
  sockaddr_storage storage{};
  bool ipv6 = false;
};

inline std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
    return std::nullopt;
  ListenAddress address;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  const std::string name(bracketed ? host.substr(1, host.size() - 2) : host);
  if (bracketed) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, name.c_str(), &in6->sin6_addr) != 1) return std::nullopt;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    address.ipv6 = true;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (inet_pton(AF_INET, name.c_str(), &in4->sin_addr) != 1) return std::nullopt;
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
  }
  return address;
}

// 127.0.0.0/8 or ::1: traffic that never leaves the machine.
inline bool is_loopback(const ListenAddress& address) {
  if (address.ipv6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr);
  return (ntohl(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr) >> 24) == 127;
}

// Why no listener is made here: the sandbox lets this process make no IP socket.
inline constexpr char kSandboxRefusal[] =
    "the sandbox lets this process make no IP socket (RestrictAddressFamilies=); a metrics address in the --config "
    "file is bound by the unit's mount step instead (tavd(8), THE SERVICE)";

inline bool bind_and_listen(int fd, const ListenAddress& address) {
  const socklen_t length = address.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), length) == 0 && listen(fd, SOMAXCONN) == 0;
}

// A socket listening at ADDRESS, bound here so that a refusal says why; -1 then, errno
// telling why (EAFNOSUPPORT: the sandbox's refusal). Only the address is reused (a restart
// finds it in TIME_WAIT), never the port with another process.
inline int listen_socket(const ListenAddress& address, std::string& error) {
  const int fd = socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 && errno == EAFNOSUPPORT) {
    error = kSandboxRefusal;
    return -1;
  }
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (address.ipv6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) || !bind_and_listen(fd, address)) {
    const int why = errno;
    error = std::strerror(why);
    if (fd >= 0) close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

// A socket made for ADDRESS by another process (the unit's mount step, which the sandbox
// lets make one), bound already or not yet: a copy of it, listening; -1 and errno otherwise.
inline int listen_on_given(int given, const ListenAddress& address) {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (getsockopt(given, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      (!listening && !bind_and_listen(given, address)))
    return -1;
  return fcntl(given, F_DUPFD_CLOEXEC, 3);
}

inline int listen_socket(std::string_view text, std::string& error) {
  const std::optional<ListenAddress> address = parse_listen_address(text);
  if (address) return listen_socket(*address, error);
  error = "not ADDR:PORT or [ADDR]:PORT";
  return -1;
}

}  // namespace tavd::metrics
