// A descriptor sent along with a message over a Unix socket (SCM_RIGHTS).
#pragma once

#include <sys/socket.h>

#include <cstring>

namespace tav_control {

// The room the message's control data takes; it must live as long as the message.
struct DescriptorRoom {
  alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))] = {};
};

// Puts FD into MESSAGE, which has no other control data.
inline void attach_descriptor(msghdr& message, DescriptorRoom& room, int fd) {
  message.msg_control = room.bytes;
  message.msg_controllen = sizeof room.bytes;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
}

}  // namespace tav_control
