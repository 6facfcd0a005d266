#include "drop_ins.h"

#include "trusted_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

namespace tavd {

namespace {

bool is_drop_in_name(std::string_view name) {
  return name.size() > 5 && name.size() < 256 && name.front() != '.' && name.ends_with(".conf");
}

// Root's, or the daemon's own user's when it runs as another (development); never one
// that the group or others may write, where another could put a file tavd applies.
bool safe_directory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The *.conf names in byte order, or an error number.
int drop_in_names(int directory, std::vector<std::string>& names) {
  const int listed = dup(directory);
  if (listed < 0) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listed), closedir);
  if (!dir) {
    close(listed);
    return errno;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (!is_drop_in_name(entry->d_name)) continue;
    if (names.size() == kMostDropIns) return E2BIG;
    names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return 0;
}

// Root applies only drop-ins of its own that nobody else may write, as it does the file
// itself (whose directory, the drop-ins' directory's parent, it has walked just before).
bool trusted_drop_in(int file) {
  if (geteuid() != 0) return true;
  struct stat st {};
  return fstat(file, &st) == 0 && S_ISREG(st.st_mode) && untrusted_file(st).empty();
}

}  // namespace

std::string drop_in_directory(const std::string& config_path) { return config_path + ".d"; }

linux_host::FileDescriptor open_drop_in(const std::string& config_path, size_t index, std::string& name,
                                        int& error) {
  const std::string path = drop_in_directory(config_path);
  linux_host::FileDescriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!directory || fstat(directory.get(), &st) != 0) {
    error = errno;
    return {};
  }
  if (!safe_directory(st)) {
    error = EPERM;
    return {};
  }
  std::vector<std::string> names;
  error = drop_in_names(directory.get(), names);
  if (error != 0) return {};
  if (index >= names.size()) {
    error = ENOENT;
    return {};
  }
  name = names[index];
  linux_host::FileDescriptor file(
      openat(directory.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  error = file ? 0 : errno;
  if (file && !trusted_drop_in(file.get())) {
    error = EPERM;
    file.reset();
  }
  return file;
}

}  // namespace tavd
