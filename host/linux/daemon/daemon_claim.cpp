#include "daemon_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "mount_point.h"

namespace linux_host {

namespace {

using Clock = std::chrono::steady_clock;

// A killed daemon lets go of its locks once its exit has closed its files, which takes a
// few hundred milliseconds for a large process: a start meanwhile waits this long at most.
constexpr auto kExitWait = std::chrono::seconds(3);
constexpr auto kRetry = std::chrono::milliseconds(20);
constexpr size_t kLongestHolderText = 4096;
constexpr unsigned kExiting = 0x4;  // PF_EXITING in /proc/PID/stat's flags

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Root's claims in the system's run directory; for a daemon of another user (one built
// for development) its own run directory, apart from root's.
std::string run_directory() {
  if (geteuid() == 0) return "/run/tavd";
  const char* own = std::getenv("XDG_RUNTIME_DIR");
  return own && own[0] == '/' ? std::string(own) + "/tavd" : std::string();
}

// Text another process wrote, for a log line: printable ASCII as it is, every other byte
// (and the backslash) as \xHH, so that no line feed or control sequence passes.
std::string printable(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
  }
  return out;
}

// Owned by us and by nobody else: no group or other may write (a directory) or open (a
// file) it.
bool ours_alone(const struct stat& st, mode_t kind, mode_t others) {
  return (st.st_mode & S_IFMT) == kind && st.st_uid == geteuid() && (st.st_mode & others) == 0;
}

std::string open_run_directory(FileDescriptor& out) {
  const std::string dir = run_directory();
  if (dir.empty()) return "no run directory for the claims (XDG_RUNTIME_DIR is not set)";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot make " + dir);
  FileDescriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!fd || fstat(fd.get(), &st) != 0) return failure("run directory " + dir);
  if (!ours_alone(st, S_IFDIR, S_IWGRP | S_IWOTH))
    return "run directory " + dir + " is not root's alone; remove it";
  out = std::move(fd);
  return {};
}

std::string network_namespace_name(std::string& name) {
  struct stat st{};
  if (stat("/proc/self/ns/net", &st) != 0) return failure("network namespace");
  name = "net-" + std::to_string(st.st_ino);
  return {};
}

// The path the mount takes: a root that is a link counts as where it leads. Asked with
// readlink, never stat: the root may be a mount that this very process is to serve (one
// handed over by the mount step), where a stat would wait for an answer forever.
std::string claimed_path(const std::string& root) {
  char target_text[1];
  std::error_code error;
  if (readlink(root.c_str(), target_text, sizeof target_text) >= 0) {
    const auto target = std::filesystem::canonical(root, error);
    if (!error) return target.string();
  }
  return absolute_mount_path(root);
}

// FNV-1a: a file name of fixed length for a path of any length.
std::string root_name(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : path) hash = (hash ^ c) * 0x100000001b3ULL;
  char name[32];
  std::snprintf(name, sizeof name, "root-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// What a holder wrote: its process ID, a line feed, its root.
struct Holder {
  std::optional<long> pid;
  std::string root;

  std::string who() const {
    std::string text = "another tavd";
    if (pid) text += " (pid " + std::to_string(*pid) + ")";
    return text;
  }
};

Holder read_holder(int fd) {
  char text[kLongestHolderText];
  const ssize_t n = pread(fd, text, sizeof text, 0);
  const std::string_view written(text, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t end = written.find('\n');
  if (end == std::string_view::npos || end == 0 || end > 9) return {};
  const std::string_view digits = written.substr(0, end);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return {std::stol(std::string(digits)), std::string(written.substr(end + 1))};
}

bool write_holder(int fd, const std::string& text) {
  return ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// Whether the process runs on: false when it is gone, a zombie or on its way out.
bool runs_on(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  const size_t name_end = line.rfind(')');  // the command name may hold anything
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  char state = 0;
  long skipped = 0;
  unsigned flags = 0;
  fields >> state;
  for (int i = 0; i < 5; ++i) fields >> skipped;  // parent, group, session, terminal, its group
  fields >> flags;
  return fields && state != 'Z' && state != 'X' && (flags & kExiting) == 0;
}

// A lock taken on a file that its holder removed as it let go names nothing any more.
bool still_named(int dir, const std::string& name, int fd) {
  struct stat named{}, held{};
  return fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

enum class Outcome { ours, held, failed };

struct Attempt {
  Outcome outcome = Outcome::failed;
  Holder holder;      // when held
  std::string error;  // when failed
};

Attempt lock(int dir, const std::string& name, const std::string& text, FileDescriptor& out) {
  const Clock::time_point deadline = Clock::now() + kExitWait;
  Holder holder;
  do {
    FileDescriptor fd(openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st{};
    if (!fd || fstat(fd.get(), &st) != 0) return {Outcome::failed, {}, failure("claim " + name)};
    if (!ours_alone(st, S_IFREG, S_IRWXG | S_IRWXO))
      return {Outcome::failed, {}, "claim " + name + " is not root's alone; remove it"};
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (!still_named(dir, name, fd.get())) continue;
      if (!write_holder(fd.get(), text)) return {Outcome::failed, {}, failure("claim " + name)};
      out = std::move(fd);
      return {Outcome::ours, {}, {}};
    }
    if (errno != EWOULDBLOCK) return {Outcome::failed, {}, failure("claim " + name)};
    holder = read_holder(fd.get());
    if (holder.pid && runs_on(*holder.pid)) break;
    std::this_thread::sleep_for(kRetry);
  } while (Clock::now() < deadline);
  return {Outcome::held, holder, {}};
}

}  // namespace

DaemonClaim::~DaemonClaim() {
  release(root_);
  release(network_);
}

void DaemonClaim::release(Lock& lock) {
  if (!lock.fd) return;
  unlinkat(directory_.get(), lock.name.c_str(), 0);
  lock.fd.reset();
}

std::string DaemonClaim::claim(const std::string& root) {
  if (std::string error = open_run_directory(directory_); !error.empty()) return error;
  const std::string path = claimed_path(root);
  const std::string text = std::to_string(getpid()) + "\n" + path;
  if (std::string error = network_namespace_name(network_.name); !error.empty()) return error;
  Attempt a = lock(directory_.get(), network_.name, text, network_.fd);
  if (a.outcome == Outcome::held) {
    std::string serving = a.holder.root.empty() ? "" : ", serving " + printable(a.holder.root) + ",";
    return a.holder.who() + serving + " already runs in this network namespace; one tavd per namespace";
  }
  if (a.outcome == Outcome::failed) return a.error;
  root_.name = root_name(path);
  a = lock(directory_.get(), root_.name, text, root_.fd);
  if (a.outcome == Outcome::held)
    return a.holder.who() + " already serves " + printable(path) + " from another network namespace; one tavd per root";
  return a.error;
}

}  // namespace linux_host
