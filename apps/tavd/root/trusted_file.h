// The files that root opens on the daemon's behalf (the settings file, the metrics' web
// configuration, the neighbour state) are reached only through directories that nobody
// but root can change, so that no other user, tav included, can swap a file or a
// directory on the way for one of its choosing.
#pragma once

#include <sys/stat.h>

#include <string>

#include "path_parts.h"
#include "linux_host/file_descriptor.h"

namespace tavd {

// The directory that holds PATH, opened (O_PATH) once every directory from / down to it,
// symbolic links resolved, is root's and writable by nobody else: root's group aside, and
// for a directory above the last one, a sticky one (as /tmp) whose entries only their
// owners may replace. An empty descriptor and why not in WHY otherwise.
linux_host::FileDescriptor open_trusted_directory(const std::string& path, std::string& why);

// A file opened for reading (O_NOFOLLOW) from its trusted directory, when it is a regular
// file of root's writable by nobody else (of another kind, it is left to its reader to
// refuse): the descriptor, or an empty one with the error number and a line that says
// why it was refused (empty for an error of the open itself, as a missing file).
// Why a file of that status is no file for root to apply (not root's, or writable by
// others), or empty when it is.
std::string untrusted_file(const struct stat& st);

struct TrustedOpen {
  linux_host::FileDescriptor fd;
  int error = 0;
  std::string refused;
};
TrustedOpen open_trusted_file(const std::string& path);

}  // namespace tavd
