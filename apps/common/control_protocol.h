// The control socket between tavd and tavctl: a Unix stream socket carrying one JSON
// object per line each way. A request names its "command"; the answer has "ok" (true or
// false) and, when false, "error". After a "monitor" request's answer the daemon sends
// one event object per line until the client goes away.
#pragma once

#include <cstddef>
#include <string>

namespace tav_control {

// The socket sits beside the root, never inside it (the root is the FUSE mount):
// /run/tav serves /run/tav.sock.
inline std::string socket_path_for_root(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + ".sock";
}

// The most a request line may hold; a longer one ends the connection.
inline constexpr size_t kRequestMax = 16 * 1024;
// The most an answer line may hold, as the client reads it (the daemon's table bound of
// 4096 neighbours in full stays well below).
inline constexpr size_t kAnswerMax = size_t{64} << 20;

}  // namespace tav_control
