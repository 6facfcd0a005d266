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
#include "tav.h"
#include "tav_state.h"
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

// The whole file, or a text saying why it is not read; a missing file is `missing`.
std::string read_state_file(const std::string& path, std::vector<uchar>& bytes, bool& missing) {
  tav_control::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  missing = !fd && errno == ENOENT;
  if (!fd) return std::strerror(errno);
  struct stat st{};
  if (fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "owned by uid " + std::to_string(st.st_uid) + ", not root";
  if (st.st_size > kLongestStateFile) return "longer than " + std::to_string(kLongestStateBytes >> 20) + " MiB";
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);  // a file cut meanwhile: the module finds it truncated
  return {};
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// A crash leaves no half file at the path.
std::string replace_state_file(const std::string& path, std::span<const uchar> head, std::span<const uchar> body) {
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());  // one a crash left behind
  tav_control::UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return temporary + ": " + std::strerror(errno);
  if (!write_all(fd.get(), head) || !write_all(fd.get(), body) || fsync(fd.get()) != 0) {
    const std::string why = temporary + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return why;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    return why;
  }
  tav_control::UniqueFd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return {};
}

namespace {

struct ImageDeleter {
  void operator()(uchar* data) const { kfree(data); }
};

}  // namespace

void set_boot_id(const std::string& id) { given_boot_id() = id; }

std::string state_path_for_root(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + ".state";
}

void restore_state(const std::string& path) {
  boot_line();  // for the save at stop too
  std::vector<uchar> bytes;
  bool missing = false;
  const std::string error = read_state_file(path, bytes, missing);
  if (missing) {
    std::fprintf(stderr, "tavd: no neighbour state at %s; the table starts empty\n", path.c_str());
    return;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "tavd: neighbour state %s ignored: %s\n", path.c_str(), error.c_str());
    return;
  }
  // Read once: an old table must not come back after a later crash.
  unlink(path.c_str());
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

void save_state(const std::string& path, const StateWriter& write) {
  tav_state_image image;
  if (tav_state_save(&image) != 0) {
    std::fprintf(stderr, "tavd: neighbour state not saved: no memory\n");
    return;
  }
  const std::unique_ptr<uchar, ImageDeleter> owned(image.data);
  const std::string& boot = boot_line();
  const std::span<const uchar> head(reinterpret_cast<const uchar*>(boot.data()), boot.size());
  const std::span<const uchar> body(image.data, image.len);
  const std::string error = write ? write(head, body) : replace_state_file(path, head, body);
  if (!error.empty()) {
    std::fprintf(stderr, "tavd: neighbour state not saved to %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  std::fprintf(stderr, "tavd: neighbour state saved to %s: %u entr%s\n", path.c_str(), image.count,
               image.count == 1 ? "y" : "ies");
}

}  // namespace tavd
