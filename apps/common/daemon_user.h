// The system user that tavd's unprivileged part runs as, unless --user names another:
// tavctl takes a server of this user (or root) for tavd.
#pragma once

namespace tav_control {

inline constexpr const char* kDaemonUser = "tav";

}  // namespace tav_control
