#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "boot_id.h"
#include "path_parts.h"
#include "tav.h"
#include "tav_state.h"
#include "linux_host/host.h"
#include "unique_fd.h"

namespace tavd {

namespace {

// What the largest table (4,096 entries) of the longest frames takes, with room to spare;
// a larger file is not read.
constexpr off_t kLongestStateFile = static_cast<off_t>(kLongestStateBytes);
constexpr const char* kBootIdPath = "/proc/sys/kernel/random/boot_id";

// This boot's identifier as the kernel says it, as one line, or an empty text.
std::string read_boot_line() {
  tav_control::UniqueFd fd(open(kBootIdPath, O_RDONLY | O_CLOEXEC));
  char id[64] = {};
  const ssize_t n = fd ? read(fd.get(), id, sizeof id - 1) : -1;
  const std::string digits = boot_id_digits(std::string_view(id, n > 0 ? static_cast<size_t>(n) : 0));
  return digits.empty() ? std::string() : "boot " + digits + "\n";
}

std::string& given_boot_id() {
  static std::string id;
  return id;
}

// Read once, at start: after the privilege drop the sandbox may hide the file.
const std::string& boot_line() {
  // A given identifier was checked and spelt as the kernel's is when the options were read.
  static const std::string line = given_boot_id().empty() ? read_boot_line() : "boot " + given_boot_id() + "\n";
  return line;
}

bool write_all(int fd, std::span<const uchar> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

std::string too_long_text() { return "longer than " + std::to_string(kLongestStateBytes >> 20) + " MiB"; }

// The whole file from its descriptor; a file cut meanwhile is found truncated by the module.
std::string read_whole(int fd, std::vector<uchar>& bytes) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (st.st_size > kLongestStateFile) return too_long_text();
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return {};
}

std::string refusal_text(int error) {
  switch (error) {
    case EINVAL: return "not a regular file";
    case EPERM: return "owned by another user, not root";
    case EFBIG: return too_long_text();
    default: return std::strerror(error);
  }
}

std::string temporary_name(const std::string& name) { return name + ".new"; }

struct ImageDeleter {
  void operator()(uchar* data) const { kfree(data); }
};

}  // namespace

int open_state_to_read(int directory, const std::string& name, linux_host::FileDescriptor& fd) {
  fd.reset(openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  // A root with no capability (the privileged part) may not open another user's file.
  if (!fd && errno == EACCES && fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_uid != geteuid())
    return EPERM;
  if (!fd) return errno;
  int refused = 0;
  if (fstat(fd.get(), &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = EINVAL;
  else if (st.st_uid != 0 && st.st_uid != geteuid())
    refused = EPERM;
  else if (st.st_size > kLongestStateFile)
    refused = EFBIG;
  if (refused != 0) {
    fd.reset();
    return refused;
  }
  unlinkat(directory, name.c_str(), 0);
  return 0;
}

int open_state_to_write(int directory, const std::string& name, linux_host::FileDescriptor& fd) {
  const std::string temporary = temporary_name(name);
  unlinkat(directory, temporary.c_str(), 0);  // one a crash left behind
  fd.reset(openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd ? 0 : errno;
}

// A crash leaves no half file at the path.
int commit_state(int directory, const std::string& name) {
  const std::string temporary = temporary_name(name);
  if (renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
    const int error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    return error;
  }
  linux_host::FileDescriptor synced(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced) fsync(synced.get());
  return 0;
}

StateAccess own_state_access(const std::string& path) {
  auto directory = std::make_shared<linux_host::FileDescriptor>(
      open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string name = file_name_of(path);
  auto in_directory = [directory](auto&& open) { return *directory ? open(directory->get()) : ENOENT; };
  return {
      .open_to_read = [=](linux_host::FileDescriptor& fd) {
        return in_directory([&](int at) { return open_state_to_read(at, name, fd); });
      },
      .open_to_write = [=](linux_host::FileDescriptor& fd) {
        return in_directory([&](int at) { return open_state_to_write(at, name, fd); });
      },
      .commit = [=] { return in_directory([&](int at) { return commit_state(at, name); }); },
  };
}

void set_boot_id(const std::string& id) { given_boot_id() = id; }

std::string state_path_for_root(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + ".state";
}

void read_boot_id() { boot_line(); }

void restore_state(const std::string& path, const StateAccess& access) {
  linux_host::check_unprivileged_input("the neighbour state");
  boot_line();  // for the save at stop too
  linux_host::FileDescriptor fd;
  if (const int error = access.open_to_read(fd); error == ENOENT) {
    std::fprintf(stderr, "tavd: no neighbour state at %s; the table starts empty\n", path.c_str());
    return;
  } else if (error != 0) {
    std::fprintf(stderr, "tavd: neighbour state %s ignored: %s\n", path.c_str(), refusal_text(error).c_str());
    return;
  }
  std::vector<uchar> bytes;
  if (const std::string error = read_whole(fd.get(), bytes); !error.empty()) {
    std::fprintf(stderr, "tavd: neighbour state %s ignored: %s\n", path.c_str(), error.c_str());
    return;
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "tavd: neighbour state %s ignored: empty\n", path.c_str());
    return;
  }
  const std::string& boot = boot_line();
  if (boot.empty() || bytes.size() < boot.size() || std::memcmp(bytes.data(), boot.data(), boot.size()) != 0) {
    std::fprintf(stderr, "tavd: neighbour state %s ignored: not written since this boot\n", path.c_str());
    return;
  }
  // The module says in one line what it restored, or why it ignored the image.
  tav_state_restore(std::span<const uchar>(bytes).subspan(boot.size()));
}

namespace {

// The head and body into a new file, synced, then renamed over the old one.
std::string write_state(const StateAccess& access, std::span<const uchar> head, std::span<const uchar> body) {
  linux_host::FileDescriptor fd;
  if (const int error = access.open_to_write(fd); error != 0) return std::strerror(error);
  if (!write_all(fd.get(), head) || !write_all(fd.get(), body) || fsync(fd.get()) != 0)
    return std::strerror(errno);
  fd.reset();
  const int error = access.commit();
  return error == 0 ? std::string() : std::strerror(error);
}

}  // namespace

void save_state(const std::string& path, const StateAccess& access) {
  tav_state_image image;
  if (tav_state_save(&image) != 0) {
    std::fprintf(stderr, "tavd: neighbour state not saved: no memory\n");
    return;
  }
  const std::unique_ptr<uchar, ImageDeleter> owned(image.data);
  const std::string& boot = boot_line();
  const std::span<const uchar> head(reinterpret_cast<const uchar*>(boot.data()), boot.size());
  const std::span<const uchar> body(image.data, image.len);
  const std::string error = write_state(access, head, body);
  if (!error.empty()) {
    std::fprintf(stderr, "tavd: neighbour state not saved to %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  std::fprintf(stderr, "tavd: neighbour state saved to %s: %u entr%s\n", path.c_str(), image.count,
               image.count == 1 ? "y" : "ies");
}

}  // namespace tavd
