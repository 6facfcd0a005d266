#include "file_confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "linux_host/file_descriptor.h"

// Rights of later versions that this system's header may not name yet (the kernel's ABI
// numbers them so for good).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace tavd {

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kRuntimeThreadTakesNoSignal = true;
#else
constexpr bool kRuntimeThreadTakesNoSignal = false;
#endif

// Every file-system right of each version: all of them are handled, so that only what a
// rule allows is left.
uint64_t handled_rights(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1: execute to make_sym
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

constexpr uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t kReadDirectory = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

std::string failure(const char* what) { return std::string("Landlock: ") + what + ": " + std::strerror(errno); }

// False: nothing there to read, or no rule made (ERROR says why).
bool add_rule(int ruleset, const std::string& path, uint64_t handled, std::string& error) {
  linux_host::FileDescriptor at(open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st{};
  if (!at || fstat(at.get(), &st) != 0) return false;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = (S_ISDIR(st.st_mode) ? kReadDirectory : kReadFile) & handled;
  rule.parent_fd = at.get();
  if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0) return true;
  error = failure(path.c_str());
  return false;
}

// landlock_restrict_self confines the calling thread alone: each thread makes the call in
// a signal's handler (as the C library changes every thread's IDs), until every thread
// listed has; a thread started meanwhile by a confined one is confined already, by one
// that was not yet, is found on the next pass.
constexpr int kMostThreads = 1024;
int confining_ruleset = -1;
std::array<std::atomic<pid_t>, kMostThreads> confined_threads;
std::atomic<int> confined_count{0};
std::atomic<int> confine_failures{0};

int confine_signal() { return SIGRTMIN + 1; }

void confine_this_thread(int) {
  const int saved = errno;
  if (syscall(SYS_landlock_restrict_self, confining_ruleset, 0) != 0) confine_failures.fetch_add(1);
  const int slot = confined_count.fetch_add(1);
  if (slot < kMostThreads) confined_threads[slot].store(static_cast<pid_t>(syscall(SYS_gettid)));
  errno = saved;
}

bool is_confined(pid_t tid) {
  const int count = std::min(confined_count.load(), kMostThreads);
  for (int i = 0; i < count; ++i)
    if (confined_threads[i].load() == tid) return true;
  return false;
}

// Signals each thread not confined yet; how many were signalled, or -1 when the list
// cannot be read.
int signal_unconfined() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int signalled = 0;
  const pid_t pid = getpid();
  while (const dirent* entry = readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
    if (tid <= 0 || is_confined(tid)) continue;
    if (syscall(SYS_tgkill, pid, tid, confine_signal()) == 0) ++signalled;
  }
  closedir(tasks);
  return signalled;
}

std::string confine_every_thread(int ruleset) {
  confining_ruleset = ruleset;
  struct sigaction action{};
  action.sa_handler = confine_this_thread;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(confine_signal(), &action, nullptr) != 0) return failure("signal handler");
  for (int pass = 0; pass < 200; ++pass) {
    const int before = confined_count.load();
    const int signalled = signal_unconfined();
    if (signalled < 0) return failure("/proc/self/task");
    if (signalled == 0) break;
    for (int waited = 0; confined_count.load() < before + signalled && waited < 100; ++waited) poll(nullptr, 0, 1);
  }
  signal(confine_signal(), SIG_IGN);
  if (signal_unconfined() != 0) return "Landlock: a thread did not take the rules";
  if (confine_failures.load() != 0) return failure("restricting a thread");
  return {};
}

}  // namespace

void FileConfinement::prepare(const std::vector<std::string>& readable) {
  if (kRuntimeThreadTakesNoSignal) {
    not_confined_ = "ThreadSanitizer's own thread takes no signal";
    return;
  }
  abi_ = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi_ < 1) {
    // ENOSYS: a kernel without it; EOPNOTSUPP: switched off at boot; EPERM: a sandbox's
    // own filter (a container's) refuses it.
    not_confined_ = std::string("Landlock not available: ") + std::strerror(errno);
    return;
  }
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = handled_rights(static_cast<int>(abi_));
  ruleset_.reset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
  if (!ruleset_) {
    not_confined_ = failure("ruleset");
    return;
  }
  for (const std::string& path : readable) {
    std::string error;
    if (add_rule(ruleset_.get(), path, attributes.handled_access_fs, error)) {
      allowed_.push_back(path);
    } else if (!error.empty()) {
      not_confined_ = error;
      ruleset_.reset();
      return;
    }
  }
}

std::string FileConfinement::apply() {
  std::string error = not_confined_;
  if (error.empty() && ruleset_) error = confine_every_thread(ruleset_.get());
  ruleset_.reset();
  if (!error.empty()) return "file system not confined: " + error;
  std::string paths;
  for (const std::string& path : allowed_) paths += (paths.empty() ? "" : ", ") + path;
  return "file system confined by Landlock (version " + std::to_string(abi_) + ") to reading " +
         (paths.empty() ? std::string("nothing") : paths);
}

}  // namespace tavd
