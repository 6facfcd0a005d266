// The control socket between tavd and tavctl: a Unix stream socket carrying one JSON
// object per line each way. A request names its "command"; the answer has "ok" (true or
// false) and, when false, "error". After a "monitor" request's answer the daemon sends
// one event object per line until the client goes away.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav_control {

// Two sockets sit beside the root, never inside it (the root is the FUSE mount): the
// read-only one, which any local user may open (/run/tav serves /run/tav.sock), and the
// one for changes, which root alone may open (/run/tav.admin.sock).
inline std::string socket_path_for_root(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + ".sock";
}

// The socket for changes follows from the read-only one's path: its ".sock" (if any)
// becomes ".admin.sock".
inline std::string admin_socket_path_for(const std::string& socket_path) {
  constexpr std::string_view kSuffix = ".sock";
  const bool has_suffix = socket_path.size() > kSuffix.size() && socket_path.ends_with(kSuffix);
  return socket_path.substr(0, socket_path.size() - (has_suffix ? kSuffix.size() : 0)) + ".admin.sock";
}

// The system user tavd's parsing part runs as once set-up is done; tavctl accepts a
// server of this uid as well as root.
inline constexpr const char* kDaemonUser = "tav";

// The most a request line may hold; a longer one ends the connection.
inline constexpr size_t kRequestMax = 16 * 1024;
// The most an answer line may hold, as the client reads it (the daemon's table bound of
// 4096 neighbours in full stays well below).
inline constexpr size_t kAnswerMax = size_t{64} << 20;

}  // namespace tav_control
