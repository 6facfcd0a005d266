#include "control_socket_file.h"

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tavd {

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool socket_answers(const sockaddr_un& address) {
  tav_control::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Only in a directory that root owns and nobody else may write can no one else have put
// the socket file there, or take ours away.
std::string check_directory_is_roots(const std::string& path) {
  const std::string directory = directory_of(path);
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return system_error(directory);
  if (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "refusing to replace " + path + ": its directory " + directory + " (owner uid " +
         std::to_string(st.st_uid) + ", mode " + mode + ") is not root's alone; remove the file or use " +
         "--socket in a directory only root may write";
}

// Takes the path over from a daemon that died, never from one that runs, and never from
// someone else who could have made it.
std::string clear_stale_socket(const std::string& path, const sockaddr_un& address) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : system_error(path);
  if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
  if (socket_answers(address)) return "another tavd answers on " + path;
  if (std::string error = check_directory_is_roots(path); !error.empty()) return error;
  if (unlink(path.c_str()) != 0) return system_error("removing the stale " + path);
  return {};
}

// The socket file gets its mode as it is made: bind applies the umask to the mode set on
// the socket beforehand, so it runs on a thread of its own whose umask is 0 (unshared),
// and no other thread makes a file under that umask meanwhile. 0, or the errno.
int bind_with_mode(int fd, const sockaddr_un& address, mode_t mode) {
  if (fchmod(fd, mode) != 0) return errno;
  int error = 0;
  std::thread([&] {
    if (unshare(CLONE_FS) != 0) {
      error = errno;
      return;
    }
    umask(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) error = errno;
  }).join();
  return error;
}

}  // namespace

std::string ControlSocketFile::open(const std::string& path, mode_t mode, int backlog) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return "control socket path must be 1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes: " + path;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (std::string error = clear_stale_socket(path, address); !error.empty()) return error;
  fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) return system_error("control socket");
  if (const int error = bind_with_mode(fd_.get(), address, mode); error != 0) {
    fd_.reset();
    return "binding " + path + ": " + std::strerror(error);
  }
  path_ = path;
  if (lstat(path.c_str(), &bound_) != 0 || listen(fd_.get(), backlog) != 0) {
    const std::string error = system_error(path);
    close();
    return error;
  }
  return {};
}

// After the privilege drop the directory may no longer let us remove the file; it is then
// left for the next start, which replaces it as a stale one.
void ControlSocketFile::close() {
  if (!fd_) return;
  fd_.reset();
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == bound_.st_dev && st.st_ino == bound_.st_ino)
    unlink(path_.c_str());
}

}  // namespace tavd
