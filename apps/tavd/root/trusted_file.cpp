#include "trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tavd {

namespace {

// Whether only root may change what the directory holds.
std::string untrusted(const struct stat& st, bool last) {
  if (st.st_uid != 0) return "owned by uid " + std::to_string(st.st_uid) + ", not root";
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) return "writable by group " + std::to_string(st.st_gid);
  if ((st.st_mode & S_IWOTH) && (last || !(st.st_mode & S_ISVTX))) return "writable by every user";
  return {};
}

}  // namespace

std::string untrusted_file(const struct stat& st) {
  if (st.st_uid != 0) return "owned by uid " + std::to_string(st.st_uid) + ", not root";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
  return {};
}

linux_host::FileDescriptor open_trusted_directory(const std::string& path, std::string& why) {
  char resolved[PATH_MAX];
  const std::string directory = directory_of(path);
  if (!realpath(directory.c_str(), resolved)) {
    why = directory + ": " + std::strerror(errno);
    return {};
  }
  // Each step without following a link: one put there since realpath fails the walk.
  linux_host::FileDescriptor at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked;
  const std::string whole = resolved;
  size_t begin = 1;
  for (;;) {
    struct stat st{};
    if (!at || fstat(at.get(), &st) != 0) {
      why = (walked.empty() ? "/" : walked) + ": " + std::strerror(errno);
      return {};
    }
    const bool last = begin >= whole.size();
    if (std::string wrong = untrusted(st, last); !wrong.empty()) {
      why = "the directory " + (walked.empty() ? "/" : walked) + " is " + wrong;
      return {};
    }
    if (last) return at;
    size_t end = whole.find('/', begin);
    if (end == std::string::npos) end = whole.size();
    const std::string name = whole.substr(begin, end - begin);
    walked += "/" + name;
    at.reset(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    begin = end + 1;
  }
}

TrustedOpen open_trusted_file(const std::string& path) {
  TrustedOpen opened;
  linux_host::FileDescriptor directory = open_trusted_directory(path, opened.refused);
  if (!directory) {
    opened.error = EPERM;
    return opened;
  }
  opened.fd.reset(openat(directory.get(), file_name_of(path).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.fd) {
    opened.error = errno;
    if (errno == ELOOP) opened.refused = "a symbolic link";
    return opened;
  }
  struct stat st{};
  std::string wrong;
  // Anything but a regular file is refused by its reader, which says what it is.
  if (fstat(opened.fd.get(), &st) != 0)
    wrong = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    return opened;
  else
    wrong = untrusted_file(st);
  if (!wrong.empty()) {
    opened.fd.reset();
    opened.error = EPERM;
    opened.refused = std::move(wrong);
  }
  return opened;
}

}  // namespace tavd
