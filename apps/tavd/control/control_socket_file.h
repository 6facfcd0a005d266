// One listening socket file of the control server: made at its path with its mode as
// bind creates it (its owner: the user who binds, root at set-up), taking the path over
// from a daemon that died only where nobody else could have put a file there, and removed
// at the end only while it is still the file made here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace tavd {

class ControlSocketFile {
 public:
  ControlSocketFile() = default;
  ~ControlSocketFile() { close(); }
  ControlSocketFile(const ControlSocketFile&) = delete;
  ControlSocketFile& operator=(const ControlSocketFile&) = delete;

  // Binds a non-blocking listener at `path` whose file has `mode` from the start. An
  // empty text, or what went wrong.
  std::string open(const std::string& path, mode_t mode, int backlog);
  // Closes the listener and removes its file, if that is still the one it made.
  void close();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  tav_control::UniqueFd fd_;
  struct stat bound_ {};
};

}  // namespace tavd
