#include "syscall_filter.h"

#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "linux_host/file_descriptor.h"
#include <span>

namespace tavd {

namespace {

// Each call and who needs it, in every stage. The set-up as root (sockets, mounts, IDs) is
// over when the first list is installed, so none of its calls are here.
constexpr const char* kAllowed[] = {
    // Every thread: memory, locks, time, its own end.
    "brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "futex", "clock_gettime", "clock_nanosleep",
    "nanosleep", "gettimeofday", "sched_yield", "getpid", "gettid", "exit", "exit_group", "restart_syscall",
    // Threads started after the drop (the receive rings' and the servers' threads, the
    // metrics server's once more on SIGHUP): the C library's thread start; clone itself
    // is checked below.
    "set_robust_list", "rseq", "sched_getaffinity",
    // Signals: the main thread's signalfd, sigprocmask around thread starts, the SIGSYS
    // handler's return, tgkill for abort().
    "rt_sigprocmask", "rt_sigaction", "rt_sigreturn", "sigaltstack", "tgkill",
    // Descriptors: frames (packet sockets and rings), FUSE requests on /dev/fuse, netlink,
    // the control and metrics connections, the event descriptors that wake the threads.
    "read", "write", "readv", "writev", "pread64", "pwrite64", "close", "fcntl", "dup", "lseek",
    "poll", "ppoll", "epoll_wait", "epoll_pwait", "epoll_ctl", "epoll_create1", "eventfd2", "pipe2",
    "timerfd_settime", "timerfd_gettime", "getrandom",
    // Sockets already open: control clients and scrapes (accept, non-blocking sends),
    // frames sent, netlink dumps after lost events, the service manager's notifications
    // on the socket connected before the drop, the privileged part's answers.
    "accept4", "recvfrom", "recvmsg", "sendto", "sendmsg", "shutdown", "getsockname", "getpeername",
    // Files after the drop (Landlock, where the kernel has it, says which): the state file
    // and the new one the privileged part opened, the memory figures (/proc/self/statm,
    // maps), the TLS files on SIGHUP; the state file's sync.
    "openat", "fstat", "newfstatat", "statx", "lstat", "stat", "readlink", "uname", "fsync",
    "getuid", "geteuid", "getgid", "getegid",
    // The metrics' CPU seconds.
    "getrusage",
    // The privileged part: reaped when it ends.
    "wait4",
};

// From the drop until the rings are up: their bind to every interface (their options are
// below); the serving filter's installation; Landlock's, which lists the threads to confine
// each one.
constexpr const char* kStartOnly[] = {
    "bind", "seccomp", "prctl", "landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self", "getdents64",
};

// Calls that fail with their error rather than end the process: glibc's thread start
// tries clone3 first; the control sockets' removal at stop, which the privileged part
// makes, fails as the directory would refuse it; the daemon makes no ioctl, and one (the
// C library's look at whether a stream is a terminal, say) fails as on a descriptor that
// takes none.
struct FailingCall {
  const char* name;
  int error;
};
constexpr FailingCall kFailing[] = {
    {"clone3", ENOSYS}, {"unlink", EACCES}, {"unlinkat", EACCES}, {"ioctl", ENOTTY}};

#if defined(TAVD_SANITIZER_SYSCALLS)
// The sanitizer runtimes: reports (symbolizing reads the binary), the leak check at exit
// (a tracer task that stops the threads with ptrace and reads their registers), their
// shadow memory and the thread registry.
constexpr const char* kSanitizers[] = {
    "clone", "ptrace", "prctl", "getdents", "getdents64", "sched_getparam", "mincore", "munlock", "mlock", "kill",
    "getppid", "pipe", "open", "access", "readlinkat", "waitid", "sysinfo", "getrlimit", "prlimit64",
    "setrlimit", "msync", "personality", "getcwd", "dup2", "dup3", "sched_setaffinity", "rt_sigtimedwait",
    "rt_sigpending", "rt_sigsuspend", "process_vm_readv", "ftruncate", "flock", "getpriority",
};
#endif

// Names for the handler, made before the list is installed: the handler may call nothing
// that allocates. One pool holds the texts end to end, so that only their bytes are this
// process's; a call left unnamed (or past the pool) reads "unknown", the pool's first text.
constexpr int kNamedCalls = 512;
constexpr char kUnknownCall[] = "unknown";
std::array<uint16_t, kNamedCalls> call_name_at;
std::array<char, 8192> call_name_pool;
std::once_flag calls_named;

void name_calls() {
  std::memcpy(call_name_pool.data(), kUnknownCall, sizeof kUnknownCall);
  size_t used = sizeof kUnknownCall;
  for (int n = 0; n < kNamedCalls; ++n) {
    std::unique_ptr<char, decltype(&std::free)> name(seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, n),
                                                     &std::free);
    const size_t size = name ? std::strlen(name.get()) + 1 : 0;
    call_name_at[n] = 0;
    if (size == 0 || used + size > call_name_pool.size()) continue;
    std::memcpy(call_name_pool.data() + used, name.get(), size);
    call_name_at[n] = static_cast<uint16_t>(used);
    used += size;
  }
}

const char* call_name(int n) { return call_name_pool.data() + (n >= 0 && n < kNamedCalls ? call_name_at[n] : 0); }

void append(char*& at, const char* end, const char* text) {
  while (*text && at < end) *at++ = *text++;
}

void append_number(char*& at, const char* end, unsigned long n) {
  char digits[24];
  int i = 0;
  do digits[i++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  while (i > 0 && at < end) *at++ = digits[--i];
}

// Only async-signal-safe calls, all of them on the list.
void on_refused_call(int, siginfo_t* info, void*) {
  char line[128];
  char* at = line;
  const char* end = line + sizeof line;
  const int n = info->si_syscall;
  append(at, end, "<2>tavd: system call ");
  append(at, end, call_name(n));
  append(at, end, " (");
  append_number(at, end, static_cast<unsigned long>(n));
  append(at, end, ") is not allowed; stopping\n");
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(at - line));
  _exit(kRefusedCallStatus);
}

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

std::string rule_failure(const char* call, int error) {
  return std::string("system-call filter: ") + call + ": " + std::strerror(-error);
}

std::string add(const Filter& filter, uint32_t action, const char* call) {
  const int n = seccomp_syscall_resolve_name(call);
  if (n == __NR_SCMP_ERROR) return {};  // not a call on this architecture
  const int error = seccomp_rule_add(filter.get(), action, n, 0);
  return error == 0 ? std::string() : rule_failure(call, error);
}

// Threads only: a clone without CLONE_THREAD would be a new process (fork).
// (The sanitizers' leak check makes a task of its own: their builds allow every clone.)
std::string add_clone(const Filter& filter) {
#if !defined(TAVD_SANITIZER_SYSCALLS)
  const int error = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                     SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  if (error != 0) return rule_failure("clone", error);
#else
  (void)filter;
#endif
  return {};
}

struct SocketOption {
  int level;
  int name;
};

// While serving, the options set: all-multicast memberships on the sending socket, and
// libmicrohttpd's buffering of a connection's answer; and read: the control clients'
// credentials, the rings' drop figures, and the listener's family, which libmicrohttpd
// looks at as it starts again on SIGHUP.
constexpr SocketOption kSetOptions[] = {
    {SOL_PACKET, PACKET_ADD_MEMBERSHIP}, {SOL_PACKET, PACKET_DROP_MEMBERSHIP},
    {IPPROTO_TCP, TCP_NODELAY}, {IPPROTO_TCP, TCP_CORK},
};
constexpr SocketOption kGetOptions[] = {
    {SOL_SOCKET, SO_PEERCRED}, {SOL_SOCKET, SO_DOMAIN}, {SOL_PACKET, PACKET_STATISTICS},
};
// And until the rings are up, their set-up besides: the ring's version and size, the
// fanout group, the socket filters of the hand-over from the catcher.
constexpr SocketOption kRingSetOptions[] = {
    {SOL_PACKET, PACKET_VERSION}, {SOL_PACKET, PACKET_RX_RING}, {SOL_PACKET, PACKET_FANOUT},
    {SOL_SOCKET, SO_ATTACH_FILTER},
};
constexpr SocketOption kRingGetOptions[] = {{SOL_PACKET, PACKET_FANOUT}};

std::string add_socket_options(const Filter& filter, int call, std::span<const SocketOption> options) {
  for (const SocketOption& option : options) {
    const int error = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 2,
                                       SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(option.level)),
                                       SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(option.name)));
    if (error != 0) return rule_failure("socket option", error);
  }
  return {};
}

std::string add_option_checks(const Filter& filter, FilterStage stage) {
  if (std::string error = add_socket_options(filter, SCMP_SYS(setsockopt), kSetOptions); !error.empty()) return error;
  if (std::string error = add_socket_options(filter, SCMP_SYS(getsockopt), kGetOptions); !error.empty()) return error;
  if (stage == FilterStage::serving) return {};
  if (std::string error = add_socket_options(filter, SCMP_SYS(setsockopt), kRingSetOptions); !error.empty())
    return error;
  return add_socket_options(filter, SCMP_SYS(getsockopt), kRingGetOptions);
}

std::string add_lists(const Filter& filter, FilterStage stage) {
  for (const char* call : kAllowed)
    if (std::string error = add(filter, SCMP_ACT_ALLOW, call); !error.empty()) return error;
  for (const FailingCall& call : kFailing)
    if (std::string error = add(filter, SCMP_ACT_ERRNO(call.error), call.name); !error.empty()) return error;
#if defined(TAVD_SANITIZER_SYSCALLS)
  for (const char* call : kSanitizers)
    if (std::string error = add(filter, SCMP_ACT_ALLOW, call); !error.empty()) return error;
#endif
  if (std::string error = add_clone(filter); !error.empty()) return error;
  if (std::string error = add_option_checks(filter, stage); !error.empty()) return error;
  if (stage == FilterStage::serving) return {};
  for (const char* call : kStartOnly)
    if (std::string error = add(filter, SCMP_ACT_ALLOW, call); !error.empty()) return error;
  return {};
}

std::string install_handler() {
  struct sigaction action{};
  action.sa_sigaction = on_refused_call;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigset_t sys;
  sigemptyset(&sys);
  sigaddset(&sys, SIGSYS);
  // A blocked SIGSYS would end the process without the line.
  if (sigaction(SIGSYS, &action, nullptr) != 0 || pthread_sigmask(SIG_UNBLOCK, &sys, nullptr) != 0)
    return std::string("system-call filter: SIGSYS handler: ") + std::strerror(errno);
  return {};
}

std::string system_error(const char* what) {
  return std::string("system-call filter: ") + what + ": " + std::strerror(errno);
}

}  // namespace

// libseccomp writes the program to a descriptor only: a memory file here.
std::string CompiledFilter::compile(FilterStage stage) {
  std::call_once(calls_named, name_calls);
  const Filter filter(seccomp_init(SCMP_ACT_TRAP), &seccomp_release);
  if (!filter) return "system-call filter: no memory";
  if (std::string text = add_lists(filter, stage); !text.empty()) return text;
  linux_host::FileDescriptor memory(memfd_create("tavd-filter", MFD_CLOEXEC));
  if (!memory) return system_error("memfd_create");
  if (const int error = seccomp_export_bpf(filter.get(), memory.get()); error != 0)
    return std::string("system-call filter: ") + std::strerror(-error);
  const off_t size = lseek(memory.get(), 0, SEEK_END);
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) return "system-call filter: no program";
  program_.resize(static_cast<size_t>(size) / sizeof(sock_filter));
  if (pread(memory.get(), program_.data(), static_cast<size_t>(size), 0) != size) return system_error("reading");
  return {};
}

// On every thread, those running already included, or none; no_new_privs is set first.
std::string CompiledFilter::install() const {
  if (program_.empty()) return "system-call filter: not made";
  if (std::string error = install_handler(); !error.empty()) return error;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return system_error("no_new_privs");
  sock_fprog program{static_cast<unsigned short>(program_.size()), const_cast<sock_filter*>(program_.data())};
  const long failed = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program);
  if (failed < 0) return system_error("loading");
  if (failed > 0) return "system-call filter: thread " + std::to_string(failed) + " could not take it";
  return {};
}

std::string install_syscall_filter(FilterStage stage) {
  CompiledFilter filter;
  if (std::string error = filter.compile(stage); !error.empty()) return error;
  return filter.install();
}

}  // namespace tavd
