// What tavd tells the service manager and the operator about how it was started.
#pragma once

#include <string>

namespace tavd {

// Sends "READY=1" (or any state text) to $NOTIFY_SOCKET, systemd's notification protocol;
// nothing when the variable is not set. A descriptor FD >= 0 goes along (for FDSTORE=1).
// An empty text, or what failed.
std::string notify_service_manager(const std::string& state, int fd = -1);
inline constexpr int kConnectOnly = -2;  // for connect_service_manager

// Connects a socket to $NOTIFY_SOCKET, for a daemon that may not reach its path later
// (after its privilege drop); the notifications after it go through that socket. A
// socket that cannot be connected leaves them as they were.
void connect_service_manager();

// The same for the daemon's own states: a failure is logged the first time and otherwise
// ignored, as the protocol's convention is: a dead notification socket (a manager gone, a
// variable inherited from elsewhere) stops nothing.
void tell_service_manager(const std::string& state);

// A warning when this process has a mount namespace other than PID 1's (or, when that
// cannot be read, its parent's), as under `ip netns exec`: the files it mounts are seen
// only inside it. Empty otherwise, or when it cannot be told.
std::string private_mount_namespace_warning(const std::string& root);

// Makes DIR when it is missing (its parent must exist), for the default root. An empty text, or what failed.
std::string make_root(const std::string& root);

}  // namespace tavd
